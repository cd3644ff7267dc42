#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/units/time_delta.h"
#include "rtc_base/event.h"
#include "rtc_base/socket_server.h"
#include "rtc_base/synchronization/mutex.h"

namespace rtc {

class Thread;

// One unit of work posted to a thread.
class QueuedTask {
 public:
  virtual ~QueuedTask() = default;
  virtual void Run() = 0;
};

namespace internal {
template <class Closure>
class ClosureTask final : public QueuedTask {
 public:
  explicit ClosureTask(Closure&& closure) : closure_(std::move(closure)) {}
  void Run() override { std::move(closure_)(); }

 private:
  Closure closure_;
};
}  // namespace internal

// Maps OS threads to library threads; wraps the calling thread (the program's main thread).
class ThreadManager {
 public:
  static ThreadManager* Instance();

  Thread* CurrentThread();
  void SetCurrentThread(Thread* thread);
  // Makes the calling thread a library thread with the default socket server.
  Thread* WrapCurrentThread();
  void UnwrapCurrentThread();

 private:
  ThreadManager() = default;
};

// A thread with a message loop: posted tasks run one after another, in order, on the thread;
// delayed tasks run when due. The socket server decides what the loop waits on between tasks.
class Thread {
 public:
  // A thread with a NullSocketServer (no sockets).
  static std::unique_ptr<Thread> Create();
  // A thread that serves sockets.
  static std::unique_ptr<Thread> CreateWithSocketServer();
  static Thread* Current();

  explicit Thread(std::unique_ptr<SocketServer> socket_server);
  // Stops the loop and joins the thread; tasks still queued are dropped (blocking callers
  // waiting on them return).
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  SocketServer* socketserver() { return socket_server_.get(); }

  // Names the OS thread as well (at most 15 characters are kept there). Before Start only.
  bool SetName(std::string_view name, const void* obj);
  const std::string& name() const { return name_; }

  bool Start();
  // Quits the loop and joins the thread.
  void Stop();
  // Serves the loop on the calling thread until Quit().
  void Run();
  // Ends Run(). Safe from any thread and from a signal handler.
  void Quit();
  bool IsQuitting() const { return quitting_.load(); }
  // Clears a previous Quit().
  void Restart() { quitting_.store(false); }
  bool IsCurrent() const;
  bool IsOwned() const { return owned_; }

  // Serves the loop for up to cms milliseconds (forever with -1); false when quit.
  bool ProcessMessages(int cms);

  template <class Closure>
  void PostTask(Closure&& closure) {
    PostTaskImpl(std::make_unique<internal::ClosureTask<std::decay_t<Closure>>>(
                     std::forward<Closure>(closure)),
                 webrtc::TimeDelta::Zero());
  }
  template <class Closure>
  void PostDelayedTask(Closure&& closure, webrtc::TimeDelta delay) {
    PostTaskImpl(std::make_unique<internal::ClosureTask<std::decay_t<Closure>>>(
                     std::forward<Closure>(closure)),
                 delay);
  }

  // Runs the functor on this thread and waits for its result; inline when already on it. When
  // the thread has quit (or quits before the functor starts) the functor does not run and the
  // call returns a default value at once. An exception from the functor reaches the caller.
  template <class Functor, typename ReturnT = std::invoke_result_t<Functor>>
  ReturnT BlockingCall(Functor&& functor) {
    if (IsCurrent()) return functor();
    if constexpr (std::is_void_v<ReturnT>) {
      BlockingCallImpl([&functor] { functor(); });
    } else {
      std::optional<ReturnT> result;
      if (!BlockingCallImpl([&functor, &result] { result.emplace(functor()); })) {
        if constexpr (std::is_default_constructible_v<ReturnT>) {
          return ReturnT();
        } else {
          DieOnCallToQuitThread();
        }
      }
      return std::move(*result);
    }
  }

  // Makes the calling OS thread this library thread (used for the main thread).
  bool WrapCurrent();
  void UnwrapCurrent();

 private:
  struct DelayedTask {
    int64_t run_at_us;
    uint64_t sequence;  // keeps tasks due at the same time in posting order
    mutable std::unique_ptr<QueuedTask> task;
    bool operator>(const DelayedTask& other) const {
      return run_at_us != other.run_at_us ? run_at_us > other.run_at_us
                                          : sequence > other.sequence;
    }
  };

  void PostTaskImpl(std::unique_ptr<QueuedTask> task, webrtc::TimeDelta delay);
  // False when the functor was not run because the thread quit.
  bool BlockingCallImpl(std::function<void()> functor);
  [[noreturn]] void DieOnCallToQuitThread() const;
  static void RunTask(QueuedTask& task);
  // Takes the next task that is due; otherwise tells how long to wait.
  std::unique_ptr<QueuedTask> NextTask(webrtc::TimeDelta* wait);
  void Join();

  std::unique_ptr<SocketServer> socket_server_;
  std::string name_;
  std::atomic<bool> quitting_{false};
  std::thread thread_;
  std::atomic<std::thread::id> running_id_{};
  bool owned_ = true;

  webrtc::Mutex mutex_;
  std::deque<std::unique_ptr<QueuedTask>> tasks_ RTC_GUARDED_BY(mutex_);
  std::priority_queue<DelayedTask, std::vector<DelayedTask>, std::greater<>> delayed_tasks_
      RTC_GUARDED_BY(mutex_);
  uint64_t delayed_sequence_ RTC_GUARDED_BY(mutex_) = 0;
};

// A thread that wraps the calling thread for its lifetime (tests and tools).
class AutoThread : public Thread {
 public:
  AutoThread();
  ~AutoThread() override;
};

}  // namespace rtc
