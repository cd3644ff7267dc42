#pragma once

#include <condition_variable>
#include <mutex>

#include "api/units/time_delta.h"

namespace rtc {

// A waitable flag. Auto-reset events clear themselves when a wait returns true.
class Event {
 public:
  Event() : Event(false, false) {}
  Event(bool manual_reset, bool initially_signaled)
      : manual_reset_(manual_reset), signaled_(initially_signaled) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Returns false on time-out.
  bool Wait(webrtc::TimeDelta give_up_after);

 private:
  const bool manual_reset_;
  std::mutex mutex_;
  std::condition_variable cond_;
  bool signaled_;
};

}  // namespace rtc
