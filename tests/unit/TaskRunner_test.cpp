#include "TaskRunner.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// Collects what the tasks report and lets the test wait for a count.
class Record {
 public:
  void add(int value) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_values.push_back(value);
    m_changed.notify_all();
  }
  std::vector<int> waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_values.size() >= count; });
    return m_values;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<int> m_values;
};

}  // namespace

TEST(TaskRunnerTest, RunsTasksInOrderOfDueTimeAndSurvivesThrowingOnes) {
  Record record;
  TaskRunner runner("test");
  const auto now = TaskRunner::Clock::now();
  runner.postAt(now + std::chrono::milliseconds(200), [&] { record.add(3); });
  runner.postAt(now, [] { throw std::runtime_error("boom"); });
  runner.postAt(now, [&] { record.add(1); });
  runner.postAt(now + std::chrono::milliseconds(100), [&] { record.add(2); });
  EXPECT_EQ(record.waitFor(3), (std::vector<int>{1, 2, 3}));
}

TEST(TaskRunnerTest, StopDropsPendingTasksAndRefusesLaterOnes) {
  Record record;
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  TaskRunner runner("test");
  runner.postAfter(std::chrono::hours(1), [&record, held] { record.add(*held); });
  held.reset();
  runner.post([&] { record.add(7); });
  EXPECT_EQ(record.waitFor(1), std::vector<int>{7});
  runner.stop();
  EXPECT_TRUE(watch.expired()) << "a dropped task keeps what it holds";
  EXPECT_FALSE(runner.post([&] { record.add(8); }));
  runner.stop();  // idempotent
  EXPECT_EQ(record.waitFor(1), std::vector<int>{7});
}

TEST(TaskRunnerTest,
     TasksBehindABlockedOneRunOnTheOtherThreadsAndStopWaitsForAll) {
  Record record;
  std::mutex gate;
  std::unique_lock<std::mutex> closed(gate);
  TaskRunner runner("test", 3);
  // Two tasks block (as hang-ups waiting for a busy thread would); the third
  // still runs.
  runner.post([&] {
    const std::lock_guard<std::mutex> wait(gate);
    record.add(1);
  });
  runner.post([&] {
    const std::lock_guard<std::mutex> wait(gate);
    record.add(1);
  });
  runner.post([&] { record.add(2); });
  EXPECT_EQ(record.waitFor(1), std::vector<int>{2});
  closed.unlock();
  EXPECT_EQ(record.waitFor(3), (std::vector<int>{2, 1, 1}));
  // Every thread waits for the same due time; the first to wake runs the task and frees its
  // entry while the others still wait (AddressSanitizer saw them read the freed entry).
  const auto soon = TaskRunner::Clock::now() + std::chrono::milliseconds(50);
  for (int round = 0; round < 20; ++round) {
    runner.postAt(soon + std::chrono::milliseconds(5 * round), [&] { record.add(3); });
  }
  EXPECT_EQ(record.waitFor(23).size(), 23u);
  runner.stop();
}
