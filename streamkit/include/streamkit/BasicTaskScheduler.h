#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "streamkit/TaskScheduler.h"

struct pollfd;

// Event loop over poll(2) with a queue of delayed tasks on the monotonic clock.
// One step waits until the earliest of: the next due task, a socket condition, or the scheduler
// granularity (so the watch variable is looked at least that often even when idle). It then runs
// the handlers of the ready sockets and every task that was due when the step began.
// Not thread-safe: it lives on the thread that runs its loop.
class BasicTaskScheduler : public TaskScheduler {
 public:
  // `maxSchedulerGranularity` in microseconds; 0 lets an idle step wait for the next task only.
  static BasicTaskScheduler* createNew(unsigned maxSchedulerGranularity = 10000);
  ~BasicTaskScheduler() override;

  TaskToken scheduleDelayedTask(std::int64_t microseconds, TaskFunc* proc,
                                void* clientData) override;
  void unscheduleDelayedTask(TaskToken& prevTask) override;
  void setBackgroundHandling(int socketNum, int conditionSet, BackgroundHandlerProc* handlerProc,
                             void* clientData) override;
  void moveSocketHandling(int oldSocketNum, int newSocketNum) override;
  void doEventLoop(char volatile* watchVariable = nullptr) override;

  // One loop step, waiting at most `maxDelayTime` µs (0: up to the granularity / next task).
  void SingleStep(unsigned maxDelayTime = 0);

  std::size_t pendingTaskCount() const { return m_tasks.size(); }

 protected:
  explicit BasicTaskScheduler(unsigned maxSchedulerGranularity);

 private:
  using Clock = std::chrono::steady_clock;
  struct Task {
    Clock::time_point due;
    TaskFunc* proc;
    void* clientData;
  };
  struct Handler {
    int conditionSet;
    BackgroundHandlerProc* proc;
    void* clientData;
  };

  int pollTimeoutMs(unsigned maxDelayTime) const;
  void handleSockets(const std::vector<pollfd>& ready);
  void runDueTasks();

  const std::chrono::microseconds m_granularity;
  std::uint64_t m_lastTaskId = 0;
  // (due time, id) in run order; the map holds the task bodies by id.
  std::set<std::pair<Clock::time_point, std::uint64_t>> m_queue;
  std::unordered_map<std::uint64_t, Task> m_tasks;
  std::map<int, Handler> m_handlers;
};
