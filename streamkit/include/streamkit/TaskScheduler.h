#pragma once

#include <cstddef>
#include <cstdint>

#include "streamkit/Boolean.h"

using TaskFunc = void(void* clientData);

// Handle of a scheduled delayed task. Tokens are increasing numbers that are never reused, so a
// token of a task that already ran cancels nothing. A default (or nullptr) token is "no task".
class TaskToken {
 public:
  constexpr TaskToken() = default;
  constexpr TaskToken(std::nullptr_t) {}  // NOLINT: lets callers write `TaskToken t = nullptr;`
  constexpr explicit TaskToken(std::uint64_t id) : m_id(id) {}

  constexpr std::uint64_t id() const { return m_id; }
  constexpr explicit operator bool() const { return m_id != 0; }
  constexpr bool operator==(const TaskToken&) const = default;
  constexpr bool operator==(std::nullptr_t) const { return m_id == 0; }

 private:
  std::uint64_t m_id = 0;
};

// Socket conditions for background handling (bit set).
inline constexpr int SOCKET_READABLE = 1 << 1;
inline constexpr int SOCKET_WRITABLE = 1 << 2;
inline constexpr int SOCKET_EXCEPTION = 1 << 3;

// The event loop interface: delayed tasks, socket handlers and the loop itself. Everything runs on
// the one thread that runs the loop; nothing here is thread-safe except the watch variable.
class TaskScheduler {
 public:
  virtual ~TaskScheduler() = default;
  TaskScheduler(const TaskScheduler&) = delete;
  TaskScheduler& operator=(const TaskScheduler&) = delete;

  // Runs `proc(clientData)` after at least `microseconds` (a negative delay counts as 0). The task
  // always runs from the loop, never inside this call. Equal due times run in scheduling order.
  virtual TaskToken scheduleDelayedTask(std::int64_t microseconds, TaskFunc* proc,
                                        void* clientData) = 0;
  // Cancels the task if it is still pending and clears the token.
  virtual void unscheduleDelayedTask(TaskToken& prevTask) = 0;
  // unscheduleDelayedTask + scheduleDelayedTask into the same token.
  virtual void rescheduleDelayedTask(TaskToken& task, std::int64_t microseconds, TaskFunc* proc,
                                     void* clientData);

  using BackgroundHandlerProc = void(void* clientData, int mask);
  // Calls `handlerProc(clientData, mask)` from the loop whenever `socketNum` meets one of the
  // conditions in `conditionSet`. A condition set of 0 or a null handler removes the handling.
  virtual void setBackgroundHandling(int socketNum, int conditionSet,
                                     BackgroundHandlerProc* handlerProc, void* clientData) = 0;
  void disableBackgroundHandling(int socketNum) {
    setBackgroundHandling(socketNum, 0, nullptr, nullptr);
  }
  void turnOnBackgroundReadHandling(int socketNum, BackgroundHandlerProc* handlerProc,
                                    void* clientData) {
    setBackgroundHandling(socketNum, SOCKET_READABLE, handlerProc, clientData);
  }
  void turnOffBackgroundReadHandling(int socketNum) { disableBackgroundHandling(socketNum); }
  // Moves the handler of one socket to another (after a socket was replaced by a new one).
  virtual void moveSocketHandling(int oldSocketNum, int newSocketNum) = 0;

  // Runs loop steps until `*watchVariable` is non-zero; the variable is tested before every step,
  // so a loop whose variable is already set returns without running a step. Without a watch
  // variable the loop never returns.
  virtual void doEventLoop(char volatile* watchVariable = nullptr) = 0;

 protected:
  TaskScheduler() = default;
};
