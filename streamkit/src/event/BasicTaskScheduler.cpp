#include "streamkit/BasicTaskScheduler.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

void TaskScheduler::rescheduleDelayedTask(TaskToken& task, std::int64_t microseconds,
                                          TaskFunc* proc, void* clientData) {
  unscheduleDelayedTask(task);
  task = scheduleDelayedTask(microseconds, proc, clientData);
}

BasicTaskScheduler* BasicTaskScheduler::createNew(unsigned maxSchedulerGranularity) {
  return new BasicTaskScheduler(maxSchedulerGranularity);
}

BasicTaskScheduler::BasicTaskScheduler(unsigned maxSchedulerGranularity)
    : m_granularity(maxSchedulerGranularity) {}

BasicTaskScheduler::~BasicTaskScheduler() = default;

TaskToken BasicTaskScheduler::scheduleDelayedTask(std::int64_t microseconds, TaskFunc* proc,
                                                  void* clientData) {
  const auto due =
      Clock::now() + std::chrono::microseconds(std::max<std::int64_t>(microseconds, 0));
  const std::uint64_t id = ++m_lastTaskId;
  m_queue.emplace(due, id);
  m_tasks.emplace(id, Task{due, proc, clientData});
  return TaskToken(id);
}

void BasicTaskScheduler::unscheduleDelayedTask(TaskToken& prevTask) {
  if (const auto it = m_tasks.find(prevTask.id()); it != m_tasks.end()) {
    m_queue.erase({it->second.due, it->first});
    m_tasks.erase(it);
  }
  prevTask = nullptr;
}

void BasicTaskScheduler::setBackgroundHandling(int socketNum, int conditionSet,
                                               BackgroundHandlerProc* handlerProc,
                                               void* clientData) {
  if (socketNum < 0) return;
  if (conditionSet == 0 || handlerProc == nullptr) {
    m_handlers.erase(socketNum);
  } else {
    m_handlers[socketNum] = Handler{conditionSet, handlerProc, clientData};
  }
}

void BasicTaskScheduler::moveSocketHandling(int oldSocketNum, int newSocketNum) {
  const auto it = m_handlers.find(oldSocketNum);
  if (it == m_handlers.end() || newSocketNum < 0) return;
  const Handler handler = it->second;
  m_handlers.erase(it);
  m_handlers[newSocketNum] = handler;
}

void BasicTaskScheduler::doEventLoop(char volatile* watchVariable) {
  // The watch variable may be set from another thread; read it as an atomic so that the write
  // is seen without a data race.
  const auto stopRequested = [watchVariable] {
    return watchVariable != nullptr && std::atomic_ref<char>(const_cast<char&>(*watchVariable))
                                               .load(std::memory_order_acquire) != 0;
  };
  while (!stopRequested()) SingleStep();
}

int BasicTaskScheduler::pollTimeoutMs(unsigned maxDelayTime) const {
  std::chrono::microseconds wait = std::chrono::hours(24);
  if (m_granularity.count() > 0) wait = m_granularity;
  if (maxDelayTime > 0) wait = std::min(wait, std::chrono::microseconds(maxDelayTime));
  if (!m_queue.empty()) {
    const auto untilDue = std::chrono::duration_cast<std::chrono::microseconds>(
        m_queue.begin()->first - Clock::now());
    wait = std::min(wait, std::max(untilDue, std::chrono::microseconds(0)));
  }
  // Round up so that a task is not polled for repeatedly just before it is due.
  return static_cast<int>(std::min<std::int64_t>((wait.count() + 999) / 1000, INT_MAX));
}

void BasicTaskScheduler::SingleStep(unsigned maxDelayTime) {
  std::vector<pollfd> fds;
  fds.reserve(m_handlers.size());
  for (const auto& [fd, handler] : m_handlers) {
    short events = 0;
    if (handler.conditionSet & SOCKET_READABLE) events |= POLLIN;
    if (handler.conditionSet & SOCKET_WRITABLE) events |= POLLOUT;
    if (handler.conditionSet & SOCKET_EXCEPTION) events |= POLLPRI;
    fds.push_back(pollfd{fd, events, 0});
  }
  const int result = ::poll(fds.data(), fds.size(), pollTimeoutMs(maxDelayTime));
  if (result < 0 && errno != EINTR && errno != EAGAIN) {
    std::fprintf(stderr, "BasicTaskScheduler::SingleStep(): poll() fails: %s\n",
                 std::strerror(errno));
  }
  if (result > 0) handleSockets(fds);
  runDueTasks();
}

void BasicTaskScheduler::handleSockets(const std::vector<pollfd>& ready) {
  for (const pollfd& p : ready) {
    if (p.revents == 0) continue;
    // A handler that ran before may have removed or replaced this one.
    const auto it = m_handlers.find(p.fd);
    if (it == m_handlers.end()) continue;
    const Handler handler = it->second;
    if (p.revents & POLLNVAL) {
      // The descriptor was closed without removing its handler: drop it instead of spinning.
      m_handlers.erase(it);
      continue;
    }
    int mask = 0;
    // An error or hang-up is reported as readable so that the handler's read sees it.
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) mask |= SOCKET_READABLE;
    if (p.revents & POLLOUT) mask |= SOCKET_WRITABLE;
    if (p.revents & (POLLPRI | POLLERR)) mask |= SOCKET_EXCEPTION;
    mask &= handler.conditionSet;
    if (mask == 0 && (handler.conditionSet & SOCKET_WRITABLE) &&
        (p.revents & (POLLHUP | POLLERR))) {
      mask = SOCKET_WRITABLE;  // a failed connect shows only as an error
    }
    if (mask != 0) handler.proc(handler.clientData, mask);
  }
}

void BasicTaskScheduler::runDueTasks() {
  // Only the tasks due when the step began run in it; a task scheduled by one of them waits for
  // a later step, even with a delay of 0. A task unscheduled by an earlier one does not run.
  const auto now = Clock::now();
  std::vector<std::uint64_t> due;
  for (auto it = m_queue.begin(); it != m_queue.end() && it->first <= now; ++it) {
    due.push_back(it->second);
  }
  for (const std::uint64_t id : due) {
    const auto it = m_tasks.find(id);
    if (it == m_tasks.end()) continue;
    const Task task = it->second;
    m_queue.erase({task.due, id});
    m_tasks.erase(it);
    task.proc(task.clientData);
  }
}
