/*
 * Checks the task queue of rtc::Thread. Posted tasks run in order on the thread itself, and
 * BlockingCall returns the task's value and also works when called from that same thread. Delayed
 * tasks run in due order, Quit from another thread ends Run, and Stop drops pending tasks.
 * BlockingCall to a thread that has stopped or quit returns a value-initialized result without
 * running the task. An exception thrown by a task reaches a BlockingCall caller and leaves the
 * loop running.
 */
#include "rtc_base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

TEST(ThreadTest, PostedTasksRunInOrderOnTheThread) {
  auto thread = Thread::Create();
  thread->SetName("ordered", nullptr);
  ASSERT_TRUE(thread->Start());
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) {
    thread->PostTask([&order, i, t = thread.get()] {
      EXPECT_TRUE(t->IsCurrent());
      order.push_back(i);
    });
  }
  // The empty call is queued behind the 100 posted tasks. When it returns, all of them have run,
  // so order can be read without a lock.
  thread->BlockingCall([] {});
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(ThreadTest, BlockingCallReturnsValueAndRunsInlineOnItsOwnThread) {
  auto thread = Thread::Create();
  thread->Start();
  const int value = thread->BlockingCall([&] {
    // A nested call on the same thread must not deadlock.
    return thread->BlockingCall([] { return 41; }) + 1;
  });
  EXPECT_EQ(value, 42);
  EXPECT_FALSE(thread->IsCurrent());
}

TEST(ThreadTest, DelayedTasksRunWhenDueAndInDueOrder) {
  auto thread = Thread::Create();
  thread->Start();
  std::vector<std::string> order;
  Event done;
  const int64_t start = TimeMillis();
  thread->PostDelayedTask([&] { order.push_back("late"); done.Set(); },
                          webrtc::TimeDelta::Millis(40));
  // Posted after the 40 ms task but due 30 ms sooner, so it must run first. The undelayed task
  // posted next runs before both.
  thread->PostDelayedTask([&] { order.push_back("early"); }, webrtc::TimeDelta::Millis(10));
  thread->PostTask([&] { order.push_back("now"); });
  // Only the last-due task sets done, so once Wait succeeds all three have run.
  ASSERT_TRUE(done.Wait(webrtc::TimeDelta::Seconds(5)));
  EXPECT_GE(TimeMillis() - start, 40);
  EXPECT_EQ(order, (std::vector<std::string>{"now", "early", "late"}));
}

TEST(ThreadTest, QuitFromAnotherThreadEndsRun) {
  AutoThread main_thread;
  EXPECT_EQ(Thread::Current(), &main_thread);
  std::thread quitter([&] { main_thread.Quit(); });
  // Quit may land before or during Run. Either way the test expects Run to return and the thread
  // to report IsQuitting.
  main_thread.Run();
  quitter.join();
  EXPECT_TRUE(main_thread.IsQuitting());
}

TEST(ThreadTest, StopDropsQueuedTasksAndJoins) {
  auto thread = Thread::Create();
  thread->Start();
  std::atomic<int> ran{0};
  thread->PostDelayedTask([&] { ++ran; }, webrtc::TimeDelta::Seconds(60));
  // The 60-second task is still waiting when Stop runs. ran staying at zero shows that queued
  // tasks are dropped, not run early.
  thread->Stop();
  EXPECT_EQ(ran.load(), 0);
}

TEST(ThreadTest, BlockingCallToAThreadThatQuitReturnsWithoutRunning) {
  // Stopped before the call, quit while the call waits in the queue behind a long task, and a
  // wrapped thread whose loop has ended: none may keep the caller waiting.
  auto stopped = Thread::Create();
  stopped->Start();
  stopped->Stop();
  bool ran = false;
  stopped->BlockingCall([&] { ran = true; });
  EXPECT_FALSE(ran);
  // A call that does not run yields a value-initialized result, which is 0 for int.
  EXPECT_EQ(stopped->BlockingCall([] { return 7; }), 0);

  auto busy = Thread::Create();
  busy->Start();
  Event blocking;
  Event release;
  busy->PostTask([&] {
    blocking.Set();
    release.Wait(webrtc::TimeDelta::Seconds(30));
  });
  ASSERT_TRUE(blocking.Wait(webrtc::TimeDelta::Seconds(10)));
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    EXPECT_EQ(busy->BlockingCall([] { return 5; }), 0);
    returned = true;
  });
  // Quit arrives while the caller's task still waits behind the busy one. The caller must be
  // released even though its task never runs.
  busy->Quit();
  caller.join();  // returns although the busy task still runs
  EXPECT_TRUE(returned.load());
  release.Set();
  busy->Stop();

  AutoThread* wrapped = nullptr;
  std::thread owner_thread;
  Event wrapped_ready;
  Event may_end;
  owner_thread = std::thread([&] {
    AutoThread thread;
    wrapped = &thread;
    wrapped_ready.Set();
    thread.Quit();  // its loop never runs again, yet the object lives on
    may_end.Wait(webrtc::TimeDelta::Seconds(30));
  });
  ASSERT_TRUE(wrapped_ready.Wait(webrtc::TimeDelta::Seconds(10)));
  // The AutoThread object is alive but its loop has quit, so the call must return 0 instead of
  // waiting for a loop that will not run.
  EXPECT_EQ(wrapped->BlockingCall([] { return 3; }), 0);
  may_end.Set();
  owner_thread.join();
}

TEST(ThreadTest, ThrowingTasksNeitherEndTheProcessNorTheLoop) {
  auto thread = Thread::Create();
  thread->Start();
  // This exception has no caller to reach. The following BlockingCalls show that the loop keeps
  // serving tasks afterwards.
  thread->PostTask([] { throw std::runtime_error("posted"); });
  EXPECT_THROW(thread->BlockingCall([]() -> int { throw std::runtime_error("called"); }),
               std::runtime_error);
  EXPECT_EQ(thread->BlockingCall([] { return 1; }), 1);
}

}  // namespace
}  // namespace rtc
