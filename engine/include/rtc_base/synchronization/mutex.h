/*
 * Wraps std::mutex so that Clang's thread-safety analysis can check locking. Mutex carries the
 * lockable attribute, and MutexLock locks in its constructor and unlocks in its destructor, so a
 * guarded field is touched only inside a scope that holds the lock.
 */
#pragma once

#include <mutex>

#include "rtc_base/thread_annotations.h"

namespace webrtc {

// A non-recursive mutex that the thread-safety analysis understands.
class RTC_LOCKABLE Mutex final {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() RTC_EXCLUSIVE_LOCK_FUNCTION() { impl_.lock(); }
  bool TryLock() { return impl_.try_lock(); }
  void Unlock() RTC_UNLOCK_FUNCTION() { impl_.unlock(); }

  // For std::condition_variable_any and std::unique_lock.
  void lock() RTC_EXCLUSIVE_LOCK_FUNCTION() { impl_.lock(); }
  void unlock() RTC_UNLOCK_FUNCTION() { impl_.unlock(); }

 private:
  std::mutex impl_;
};

class RTC_SCOPED_LOCKABLE MutexLock final {
 public:
  explicit MutexLock(Mutex* mutex) RTC_EXCLUSIVE_LOCK_FUNCTION(mutex) : mutex_(mutex) {
    mutex_->Lock();
  }
  ~MutexLock() RTC_UNLOCK_FUNCTION() { mutex_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  // This is a const pointer, so the guard always unlocks the same mutex it locked, and that mutex
  // must outlive the guard.
  Mutex* const mutex_;
};

}  // namespace webrtc
