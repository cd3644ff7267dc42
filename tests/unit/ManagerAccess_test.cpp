/*
 * Tests the shutdown gate ManagerAccess puts in front of a manager object. withManager runs a
 * callback on the manager and returns its result, or the given fallback once close has begun.
 * close refuses new calls at once, then blocks until calls already running finish.
 */
#include "ManagerAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

struct Manager {
  // Counts the callbacks that actually reached the manager.
  std::atomic<int> calls{0};
};

}  // namespace

TEST(ManagerAccessTest, CloseRefusesNewCallsAtOnceAndWaitsForThoseInFlight) {
  Manager manager;
  ManagerAccess<Manager> access(&manager);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto inFlight = std::async(std::launch::async, [&] {
    return access.withManager(
        [&](Manager& m) {
          entered.set_value();
          // Keeps this call in flight until the test sets release.
          released.wait();
          return ++m.calls;
        },
        -1);
  });
  entered.get_future().wait();

  auto closing = std::async(std::launch::async, [&] { access.close(); });
  // While the call in flight holds on, a new call is refused without waiting.
  while (!access.closing()) std::this_thread::yield();
  EXPECT_EQ(access.withManager([](Manager& m) { return ++m.calls; }, -1), -1);
  // close is still blocked on the held call.
  EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  release.set_value();
  // The held call finishes with its own result, 1, not the fallback.
  EXPECT_EQ(inFlight.get(), 1);
  closing.get();
  EXPECT_EQ(manager.calls.load(), 1);
}

TEST(ManagerAccessTest, CloseEndsWhileCallsKeepArriving) {
  Manager manager;
  ManagerAccess<Manager> access(&manager);
  std::atomic<bool> done{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      while (!done) {
        // Each call passes a fallback of 0, so refused calls are simply dropped once close begins.
        access.withManager(
            [](Manager& m) {
              std::this_thread::sleep_for(std::chrono::microseconds(200));
              return ++m.calls;
            },
            0);
      }
    });
  }
  while (manager.calls.load() < 100) std::this_thread::yield();
  access.close();  // would never return if new calls could overtake it
  const int after = manager.calls.load();
  EXPECT_EQ(access.withManager([](Manager& m) { return ++m.calls; }, -1), -1);
  done = true;
  for (auto& caller : callers) caller.join();
  // No callback ran after close returned: the count stayed where close left it.
  EXPECT_EQ(manager.calls.load(), after);
}
