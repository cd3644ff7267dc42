#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Threads of its own (one by default) that start tasks in the order of their
// due time (tasks due at the same time in the order they were posted); with
// several threads, up to that many tasks run at once, so that a slow task does
// not hold up the ones behind it. Owned by whoever posts to it: stop(), or the
// destructor, drops what has not run yet and joins the threads, so no task
// outlives its owner. A task that throws is logged and dropped; the runner goes
// on.
class TaskRunner {
 public:
  using Clock = std::chrono::steady_clock;
  using Task = std::function<void()>;

  explicit TaskRunner(const char* name, size_t threads = 1);
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // False once the runner is stopped: the task is dropped.
  bool post(Task task) { return postAt(Clock::now(), std::move(task)); }
  bool postAfter(std::chrono::milliseconds delay, Task task) {
    return postAt(Clock::now() + delay, std::move(task));
  }
  bool postAt(Clock::time_point due, Task task);

  // Drops the pending tasks, waits for the running ones and joins the threads.
  // Idempotent; must not be called from a task.
  void stop();

 private:
  void run();

  const char* const m_name;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::multimap<Clock::time_point, Task> m_tasks;
  bool m_stopped = false;
  std::vector<std::thread> m_threads;
};
