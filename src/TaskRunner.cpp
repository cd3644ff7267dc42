/*
 * A pool of at least one worker thread that runs posted tasks in order of due time. postAt files a
 * task under the runner's mutex and wakes a worker. stop marks the runner stopped, joins the
 * workers and discards any tasks not yet run.
 */
#include "TaskRunner.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <string>

#include "rtc_base/logging.h"

TaskRunner::TaskRunner(const char* name, size_t threads) : m_name(name) {
  m_threads.reserve(std::max<size_t>(threads, 1));
  for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i) {
    m_threads.emplace_back([this] {
      // Linux limits thread names to 16 bytes including the terminator, which is why the name is
      // cut to 15 characters.
      pthread_setname_np(pthread_self(),
                         std::string(m_name).substr(0, 15).c_str());
      run();
    });
  }
}

TaskRunner::~TaskRunner() { stop(); }

bool TaskRunner::postAt(Clock::time_point due, Task task) {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Once stopped, posting fails and the task is not stored.
    if (m_stopped) return false;
    m_tasks.emplace(due, std::move(task));
  }
  m_wake.notify_one();
  return true;
}

void TaskRunner::stop() {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
  }
  m_wake.notify_all();
  for (std::thread& thread : m_threads) {
    if (thread.joinable())
      thread.join();
  }
  // Tasks may hold references whose release takes locks: dropped outside the runner's lock.
  std::multimap<Clock::time_point, Task> dropped;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    dropped.swap(m_tasks);
  }
}

void TaskRunner::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stopped) {
    if (m_tasks.empty()) {
      m_wake.wait(lock);
      continue;
    }
    // The multimap places equal due times after existing ones, so tasks due together run in the
    // order they were posted.
    const auto first = m_tasks.begin();
    // A copy: while this thread waits, another may run that task and free its entry.
    const Clock::time_point due = first->first;
    if (due > Clock::now()) {
      // A worker woken early, whether by a new earlier task or spuriously, loops back and rechecks
      // the earliest task.
      m_wake.wait_until(lock, due);
      continue;
    }
    Task task = std::move(first->second);
    m_tasks.erase(first);
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      RTC_LOG(LS_ERROR) << m_name << ": a task failed: " << e.what();
    } catch (...) {
      RTC_LOG(LS_ERROR) << m_name << ": a task failed";
    }
    task = nullptr;  // released before the lock is taken again
    lock.lock();
  }
}
