#include "rtc_base/event.h"

#include <chrono>

namespace rtc {

void Event::Set() {
  // Notify under the lock: a waiter that sees the flag may return and destroy the event (as a
  // blocking call does with its stack event) as soon as the lock is free.
  const std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = true;
  cond_.notify_all();
}

void Event::Reset() {
  const std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = false;
}

bool Event::Wait(webrtc::TimeDelta give_up_after) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto is_signaled = [this] { return signaled_; };
  if (give_up_after.IsPlusInfinity()) {
    cond_.wait(lock, is_signaled);
  } else if (!cond_.wait_for(lock, std::chrono::microseconds(give_up_after.us()), is_signaled)) {
    return false;
  }
  if (!manual_reset_) signaled_ = false;
  return true;
}

}  // namespace rtc
