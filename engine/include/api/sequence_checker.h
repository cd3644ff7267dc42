#pragma once

#include <atomic>
#include <thread>

#include "rtc_base/checks.h"

namespace webrtc {

// Binds to the first thread that checks it; later checks must come from that thread.
class SequenceChecker {
 public:
  enum InitialState { kDetached };
  SequenceChecker() : owner_(std::this_thread::get_id()) {}
  explicit SequenceChecker(InitialState) {}

  bool IsCurrent() const {
    std::thread::id expected{};
    const auto self = std::this_thread::get_id();
    return owner_.compare_exchange_strong(expected, self) || expected == self;
  }
  void Detach() { owner_.store(std::thread::id{}); }

 private:
  mutable std::atomic<std::thread::id> owner_{};
};

}  // namespace webrtc

#define RTC_DCHECK_RUN_ON(x) RTC_DCHECK((x)->IsCurrent())
