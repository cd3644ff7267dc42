/*
 * Checks the event loop's stop flag. The constructor zeroes it, and a stop before mainloop makes
 * the loop return without running due tasks. An idle loop notices a stop from another thread
 * quickly. A stop inside a task ends the loop once that task returns.
 */
#include "Environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

TEST(EnvironmentTest, ConstructorClearsTheFlagAndStopBeforeRunReturnsAtOnce) {
  // A nonzero start value shows that the constructor clears it.
  char stop = 7;
  Environment env(stop);
  EXPECT_EQ(stop, 0);
  int ran = 0;
  env.taskScheduler().scheduleDelayedTask(
      0, [](void* d) { ++*static_cast<int*>(d); }, &ran);
  env.stop();
  env.mainloop();
  EXPECT_EQ(ran, 0);
  env.mainloop();  // a stopped environment stays stopped
  // stop leaves 1 in the caller's flag.
  EXPECT_EQ(stop, 1);
}

TEST(EnvironmentTest, IdleLoopStopsWithinAboutTenMilliseconds) {
  char stop = 0;
  Environment env(stop);
  std::thread loop([&] { env.mainloop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto stoppedAt = Clock::now();
  env.stop();
  loop.join();
  // 50 ms leaves margin over the loop's idle wake-up.
  EXPECT_LT(Clock::now() - stoppedAt, std::chrono::milliseconds(50));
}

TEST(EnvironmentTest, StopFromACallbackEndsTheLoopAfterThatCallback) {
  char stop = 0;
  Environment env(stop);
  struct Ctx {
    Environment* env;
    bool afterStop = false;
  } ctx{&env};
  env.taskScheduler().scheduleDelayedTask(
      1000,
      [](void* d) {
        auto* c = static_cast<Ctx*>(d);
        c->env->stop();
        c->afterStop = true;  // the callback itself still runs to its end
      },
      &ctx);
  int later = 0;
  env.taskScheduler().scheduleDelayedTask(
      200000, [](void* d) { ++*static_cast<int*>(d); }, &later);
  env.mainloop();
  EXPECT_TRUE(ctx.afterStop);
  EXPECT_EQ(later, 0);
}

}  // namespace
