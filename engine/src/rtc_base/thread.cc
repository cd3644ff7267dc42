/*
 * Implements a message-loop thread: posted tasks go into an immediate FIFO or a delayed queue
 * under mutex_, and ProcessMessages pulls them through NextTask, running them one at a time and
 * otherwise blocking in the socket server's Wait until the next delayed task is due or a post or
 * Quit calls WakeUp. A thread_local pointer records which Thread object stands for the running OS
 * thread; it is set by Start's worker, by WrapCurrent and by SetCurrentThread. BlockingCallImpl
 * posts a task and waits on an event, with an atomic step deciding whether the task runs or the
 * caller gives up once the thread is quitting.
 */
#include "rtc_base/thread.h"

#include <pthread.h>

#include <exception>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

// Each OS thread sees its own value, so IsCurrent and Current need no lock.
thread_local Thread* current_thread = nullptr;

// What a blocking caller and the task it posted share. Exactly one of the task (starting to run)
// and the caller (giving up on a thread that quit) moves it out of kPending.
struct BlockingCallState {
  // kPending moves once, by compare-and-swap, to kRunning or kAbandoned; kDone follows kRunning
  // after the functor returns.
  enum Step { kPending, kRunning, kDone, kAbandoned };
  std::atomic<int> step{kPending};
  Event finished;
  // An exception from the functor, rethrown on the calling thread.
  std::exception_ptr error;
};

// Runs the caller's functor once; when dropped unrun (the thread stopped) it releases the caller.
class BlockingCallTask final : public QueuedTask {
 public:
  BlockingCallTask(std::function<void()> functor, std::shared_ptr<BlockingCallState> state)
      : functor_(std::move(functor)), state_(std::move(state)) {}
  // A task destroyed before it ran marks the call abandoned and wakes the caller, so the caller
  // does not wait forever.
  ~BlockingCallTask() override {
    int pending = BlockingCallState::kPending;
    if (state_->step.compare_exchange_strong(pending, BlockingCallState::kAbandoned))
      state_->finished.Set();
  }
  void Run() override {
    int pending = BlockingCallState::kPending;
    // The caller already gave up and returned false, so the functor must not run.
    if (!state_->step.compare_exchange_strong(pending, BlockingCallState::kRunning)) return;
    try {
      functor_();
    } catch (...) {
      state_->error = std::current_exception();
    }
    // The step is stored before the event is set, so a woken caller reads kDone rather than
    // kRunning.
    state_->step.store(BlockingCallState::kDone);
    state_->finished.Set();
  }

 private:
  std::function<void()> functor_;
  const std::shared_ptr<BlockingCallState> state_;
};

}  // namespace

ThreadManager* ThreadManager::Instance() {
  // Function-local static: constructed on first use, with initialization thread-safe since C++11.
  static ThreadManager instance;
  return &instance;
}

Thread* ThreadManager::CurrentThread() { return current_thread; }

void ThreadManager::SetCurrentThread(Thread* thread) { current_thread = thread; }

Thread* ThreadManager::WrapCurrentThread() {
  if (current_thread == nullptr) {
    // The wrapper lives until the process ends, like the thread it stands for.
    auto* wrapped = new Thread(CreateDefaultSocketServer());
    // WrapCurrent stores the new object in current_thread, which is why the function can return
    // that pointer.
    wrapped->WrapCurrent();
  }
  return current_thread;
}

void ThreadManager::UnwrapCurrentThread() {
  Thread* thread = current_thread;
  // Only a thread that is not owned is unwrapped and deleted, pairing with the object
  // WrapCurrentThread allocates.
  if (thread != nullptr && !thread->IsOwned()) {
    thread->UnwrapCurrent();
    delete thread;
  }
}

std::unique_ptr<Thread> Thread::Create() {
  return std::make_unique<Thread>(std::make_unique<NullSocketServer>());
}

std::unique_ptr<Thread> Thread::CreateWithSocketServer() {
  return std::make_unique<Thread>(CreateDefaultSocketServer());
}

Thread* Thread::Current() { return current_thread; }

Thread::Thread(std::unique_ptr<SocketServer> socket_server)
    : socket_server_(std::move(socket_server)) {
  RTC_CHECK(socket_server_ != nullptr);
}

Thread::~Thread() {
  Stop();
  // A wrapped thread destroyed on its own OS thread must not leave a dangling current pointer.
  if (current_thread == this) current_thread = nullptr;
}

bool Thread::SetName(std::string_view name, const void* /*obj*/) {
  name_ = std::string(name);
  return true;
}

bool Thread::Start() {
  // A running worker makes Start fail rather than start a second one.
  if (thread_.joinable()) return false;
  Restart();
  thread_ = std::thread([this] {
    current_thread = this;
    if (!name_.empty()) {
      // Linux limits thread names to 15 characters plus the terminator, so longer names are cut.
      pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    }
    Run();
    current_thread = nullptr;
  });
  return true;
}

void Thread::Stop() {
  // Quit wakes the loop so it sees the flag; Join then waits for the worker, and does nothing for
  // a thread without one.
  Quit();
  Join();
}

void Thread::Join() {
  if (thread_.joinable()) {
    RTC_CHECK(!IsCurrent()) << "a thread cannot join itself";
    thread_.join();
  }
}

void Thread::Run() { ProcessMessages(-1); }

void Thread::Quit() {
  quitting_.store(true);
  // Without the wake-up a loop blocked in Wait with no due task would not notice the flag until
  // its timeout.
  socket_server_->WakeUp();
}

bool Thread::IsCurrent() const { return current_thread == this; }

bool Thread::ProcessMessages(int cms) {
  // A negative cms means no deadline; otherwise this is the absolute time after which
  // ProcessMessages returns true.
  const int64_t deadline_us = cms < 0 ? -1 : TimeMicros() + int64_t{cms} * 1000;
  while (!IsQuitting()) {
    webrtc::TimeDelta wait = SocketServer::kForever;
    // Ready tasks run before any waiting, one per iteration, each after a fresh quit check.
    if (std::unique_ptr<QueuedTask> task = NextTask(&wait)) {
      RunTask(*task);
      continue;
    }
    if (deadline_us >= 0) {
      const int64_t left_us = deadline_us - TimeMicros();
      if (left_us <= 0) return true;
      // The wait is cut to the time left: with 100 ms left and the next delayed task 300 ms away,
      // Wait gets 100 ms.
      if (wait.IsPlusInfinity() || wait.us() > left_us) wait = webrtc::TimeDelta::Micros(left_us);
    }
    socket_server_->Wait(wait, true);
  }
  // Reached only by quitting, which the false result tells apart from a passed deadline.
  return false;
}

std::unique_ptr<QueuedTask> Thread::NextTask(webrtc::TimeDelta* wait) {
  webrtc::MutexLock lock(&mutex_);
  const int64_t now_us = TimeMicros();
  // Delayed tasks that are due join the queue in their order.
  while (!delayed_tasks_.empty() && delayed_tasks_.top().run_at_us <= now_us) {
    tasks_.push_back(std::move(delayed_tasks_.top().task));
    delayed_tasks_.pop();
  }
  if (!tasks_.empty()) {
    std::unique_ptr<QueuedTask> task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
  }
  // With nothing ready, wait becomes the time until the earliest delayed task; with none it stays
  // kForever.
  if (!delayed_tasks_.empty()) {
    *wait = webrtc::TimeDelta::Micros(delayed_tasks_.top().run_at_us - now_us);
  }
  return nullptr;
}

void Thread::PostTaskImpl(std::unique_ptr<QueuedTask> task, webrtc::TimeDelta delay) {
  {
    webrtc::MutexLock lock(&mutex_);
    // Only an exact zero uses the FIFO; a negative delay is queued as already due and moves to the
    // FIFO on the next NextTask.
    if (delay.IsZero()) {
      tasks_.push_back(std::move(task));
    } else {
      delayed_tasks_.push(DelayedTask{TimeMicros() + delay.us(), delayed_sequence_++,
                                      std::move(task)});
    }
  }
  // Woken after the lock is released, so the loop recomputes its wait and finds the new task.
  socket_server_->WakeUp();
}

void Thread::RunTask(QueuedTask& task) {
  // One failing task must not end the process nor the loop.
  try {
    task.Run();
  } catch (const std::exception& error) {
    RTC_LOG(LS_ERROR) << "A task threw an exception: " << error.what();
  } catch (...) {
    RTC_LOG(LS_ERROR) << "A task threw an exception";
  }
}

bool Thread::BlockingCallImpl(std::function<void()> functor) {
  // A thread already quitting is refused before anything is posted.
  if (IsQuitting()) return false;
  auto state = std::make_shared<BlockingCallState>();
  PostTaskImpl(std::make_unique<BlockingCallTask>(std::move(functor), state),
               webrtc::TimeDelta::Zero());
  // A thread may quit with the task still queued, and keep it queued (a wrapped thread whose
  // loop ended): look again now and then, and give up on a task that has not started.
  constexpr webrtc::TimeDelta kLookAgain = webrtc::TimeDelta::Millis(50);
  // Each 50 ms timeout rechecks quitting; while the thread runs, the caller keeps waiting however
  // long the task takes.
  while (!state->finished.Wait(kLookAgain)) {
    if (!IsQuitting()) continue;
    int pending = BlockingCallState::kPending;
    // Winning this exchange means the task never started and now never will; losing means it is
    // running, so waiting goes on until it finishes.
    if (state->step.compare_exchange_strong(pending, BlockingCallState::kAbandoned)) return false;
  }
  // The task's destructor may have abandoned the call and set the event.
  if (state->step.load() == BlockingCallState::kAbandoned) return false;
  // The functor's exception surfaces on the caller's thread as if thrown there.
  if (state->error) std::rethrow_exception(state->error);
  return true;
}

void Thread::DieOnCallToQuitThread() const {
  // Crashes with the thread's name in the message.
  RTC_CHECK(false) << "blocking call to thread \"" << name_ << "\" that has quit";
  std::abort();
}

bool Thread::WrapCurrent() {
  // Fails when the OS thread already has a Thread; the wrapped object is marked not owned and no
  // worker is started.
  if (current_thread != nullptr) return false;
  owned_ = false;
  current_thread = this;
  return true;
}

void Thread::UnwrapCurrent() {
  if (current_thread == this) current_thread = nullptr;
}

// Wraps the calling OS thread for the object's lifetime; the destructor unwraps it before the base
// destructor runs Stop.
AutoThread::AutoThread() : Thread(CreateDefaultSocketServer()) { WrapCurrent(); }

AutoThread::~AutoThread() { UnwrapCurrent(); }

}  // namespace rtc
