/*
 * Checks the event loop's contract: the order delayed tasks run in, their cancellation by token,
 * and how `doEventLoop` watches its stop variable, including from another thread. It also checks
 * readability callbacks for sockets. Each test drives the scheduler by hand with `SingleStep` or
 * `doEventLoop`, and records what ran through plain structs passed as the client data.
 */
#include "streamkit/BasicTaskScheduler.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Recorder {
  std::vector<int> order;
};

struct Step {
  Recorder* recorder;
  int value;
};

// Every task callback shares this function, and the `Step` it receives tells it which value to
// append to which recorder.
void record(void* clientData) {
  auto* step = static_cast<Step*>(clientData);
  step->recorder->order.push_back(step->value);
}

// The granularity is passed unchanged to `createNew`, and the idle-loop test relies on it bounding
// how long one wait can last.
std::unique_ptr<BasicTaskScheduler> makeScheduler(unsigned granularity = 10000) {
  return std::unique_ptr<BasicTaskScheduler>(BasicTaskScheduler::createNew(granularity));
}

// Steps are capped at two seconds of wall time, so a scheduler that never runs a task makes the
// test fail instead of hanging.
void runUntil(BasicTaskScheduler& scheduler, const std::function<bool()>& done) {
  const auto limit = Clock::now() + std::chrono::seconds(2);
  while (!done() && Clock::now() < limit) scheduler.SingleStep();
}

TEST(BasicTaskSchedulerTest, RunsTasksByDueTimeThenSchedulingOrder) {
  auto scheduler = makeScheduler();
  Recorder recorder;
  Step late{&recorder, 3}, first{&recorder, 1}, second{&recorder, 2}, negative{&recorder, 0};
  scheduler->scheduleDelayedTask(20000, record, &late);
  scheduler->scheduleDelayedTask(0, record, &first);
  scheduler->scheduleDelayedTask(0, record, &second);
  // The expected order is 1, 2, 0, 3. Zero-delay tasks run in the order they were scheduled, the
  // -5 task is treated as zero delay and so queues after `second`, and the 20000 task comes last.
  scheduler->scheduleDelayedTask(-5, record, &negative);  // negative counts as 0
  runUntil(*scheduler, [&] { return recorder.order.size() == 4; });
  EXPECT_EQ(recorder.order, (std::vector<int>{1, 2, 0, 3}));
}

TEST(BasicTaskSchedulerTest, ZeroDelayTaskNeverRunsInsideTheSchedulingCall) {
  auto scheduler = makeScheduler();
  Recorder recorder;
  Step step{&recorder, 7};
  scheduler->scheduleDelayedTask(0, record, &step);
  EXPECT_TRUE(recorder.order.empty());
  scheduler->SingleStep();
  EXPECT_EQ(recorder.order, std::vector<int>{7});
}

TEST(BasicTaskSchedulerTest, TaskScheduledByATaskWaitsForTheNextStep) {
  auto scheduler = makeScheduler();
  struct Chain {
    BasicTaskScheduler* scheduler;
    int runs = 0;
  } chain{scheduler.get()};
  // The lambda has no captures, so it converts to a plain `TaskFunc*`. Its inner task only counts
  // a run, so the chain stops after two runs.
  TaskFunc* again = [](void* data) {
    auto* c = static_cast<Chain*>(data);
    if (++c->runs < 3)
      c->scheduler->scheduleDelayedTask(
          0, +[](void* d) { ++static_cast<Chain*>(d)->runs; }, c);
  };
  scheduler->scheduleDelayedTask(0, again, &chain);
  // The first step runs `again`, which schedules the inner task. That task must wait for the
  // second step, which is why `runs` moves one at a time.
  scheduler->SingleStep();
  EXPECT_EQ(chain.runs, 1);
  scheduler->SingleStep();
  EXPECT_EQ(chain.runs, 2);
}

TEST(BasicTaskSchedulerTest, UnscheduleCancelsPendingAndIgnoresSpentTokens) {
  auto scheduler = makeScheduler();
  Recorder recorder;
  Step a{&recorder, 1}, b{&recorder, 2};
  TaskToken spent = scheduler->scheduleDelayedTask(0, record, &a);
  scheduler->SingleStep();
  TaskToken pending = scheduler->scheduleDelayedTask(0, record, &b);
  TaskToken copyOfSpent = spent;
  // Unscheduling a token whose task already ran changes no pending task, but it still clears the
  // variable passed in.
  scheduler->unscheduleDelayedTask(copyOfSpent);  // already ran: cancels nothing
  EXPECT_EQ(copyOfSpent, nullptr);
  scheduler->SingleStep();
  EXPECT_EQ(recorder.order, (std::vector<int>{1, 2}));

  TaskToken cancelled = scheduler->scheduleDelayedTask(0, record, &b);
  scheduler->unscheduleDelayedTask(cancelled);
  EXPECT_FALSE(cancelled);
  scheduler->SingleStep();
  EXPECT_EQ(recorder.order.size(), 2u);
  // A new token differs from the spent one, so a stale token cannot match a later task.
  EXPECT_NE(pending, spent);
}

TEST(BasicTaskSchedulerTest, TaskCancelledByAnEarlierTaskOfTheSameStepDoesNotRun) {
  auto scheduler = makeScheduler();
  struct Pair {
    BasicTaskScheduler* scheduler;
    TaskToken victim;
    bool victimRan = false;
  } pair{scheduler.get(), {}};
  scheduler->scheduleDelayedTask(
      0,
      [](void* d) {
        auto* p = static_cast<Pair*>(d);
        p->scheduler->unscheduleDelayedTask(p->victim);
      },
      &pair);
  // The victim is scheduled after the canceller, so within one step the canceller runs first and
  // removes it. The second step shows the victim was removed, not just put off.
  pair.victim = scheduler->scheduleDelayedTask(
      0, [](void* d) { static_cast<Pair*>(d)->victimRan = true; }, &pair);
  scheduler->SingleStep();
  scheduler->SingleStep();
  EXPECT_FALSE(pair.victimRan);
}

TEST(BasicTaskSchedulerTest, EventLoopReturnsAtOnceWhenWatchIsAlreadySet) {
  auto scheduler = makeScheduler();
  Recorder recorder;
  Step step{&recorder, 1};
  scheduler->scheduleDelayedTask(0, record, &step);
  char watch = 1;
  // The watch is checked before any step, so a watch that is already set means the pending
  // zero-delay task never runs.
  scheduler->doEventLoop(&watch);
  EXPECT_TRUE(recorder.order.empty());  // not a single step ran
}

TEST(BasicTaskSchedulerTest, IdleLoopSeesStopFromAnotherThreadWithinGranularity) {
  auto scheduler = makeScheduler(10000);
  char watch = 0;
  Clock::time_point stoppedAt;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stoppedAt = Clock::now();
    // The store goes through `atomic_ref` with release order because the loop thread reads `watch`
    // while this thread writes it.
    std::atomic_ref<char>(watch).store(1, std::memory_order_release);
  });
  scheduler->doEventLoop(&watch);
  const auto returnedAt = Clock::now();
  stopper.join();
  // The loop must see the stop within 60 ms. That holds only if an idle wait with no tasks and no
  // sockets never outlasts the granularity.
  EXPECT_LT(returnedAt - stoppedAt, std::chrono::milliseconds(60));
}

TEST(BasicTaskSchedulerTest, LoopStopsAfterTheCallbackThatSetTheWatch) {
  auto scheduler = makeScheduler();
  struct Ctx {
    char watch = 0;
    int later = 0;
  } ctx;
  scheduler->scheduleDelayedTask(
      0, [](void* d) { static_cast<Ctx*>(d)->watch = 1; }, &ctx);
  scheduler->scheduleDelayedTask(
      50000, [](void* d) { ++static_cast<Ctx*>(d)->later; }, &ctx);
  scheduler->doEventLoop(&ctx.watch);
  // The loop checks the watch after each callback, so it returns before the 50000 task is due.
  EXPECT_EQ(ctx.later, 0);
}

TEST(BasicTaskSchedulerTest, SocketHandlerSeesReadableDataAndCanBeRemoved) {
  auto scheduler = makeScheduler();
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
  struct Ctx {
    int fd;
    int calls = 0;
    int mask = 0;
  } ctx{fds[0]};
  scheduler->setBackgroundHandling(
      fds[0], SOCKET_READABLE,
      [](void* d, int mask) {
        auto* c = static_cast<Ctx*>(d);
        char byte;
        (void)::recv(c->fd, &byte, 1, 0);
        ++c->calls;
        c->mask = mask;
      },
      &ctx);
  ASSERT_EQ(::send(fds[1], "x", 1, 0), 1);
  runUntil(*scheduler, [&] { return ctx.calls == 1; });
  EXPECT_EQ(ctx.calls, 1);
  EXPECT_EQ(ctx.mask, SOCKET_READABLE);

  scheduler->disableBackgroundHandling(fds[0]);
  ASSERT_EQ(::send(fds[1], "y", 1, 0), 1);
  // After the socket is removed, one bounded step with fresh data waiting must not call the
  // handler.
  scheduler->SingleStep(1000);
  EXPECT_EQ(ctx.calls, 1);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
