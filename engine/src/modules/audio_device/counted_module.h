#pragma once

#include <atomic>

#include "rtc_base/ref_count.h"

namespace webrtc::internal {

// Gives a module that derives from the fake module (whose counting does
// nothing) a real reference count: it is deleted with its last reference.
template <class Module>
class CountedModule final : public Module {
 public:
  using Module::Module;

  void AddRef() const override { count_.fetch_add(1); }
  rtc::RefCountReleaseStatus Release() const override {
    if (count_.fetch_sub(1) == 1) {
      delete this;
      return rtc::RefCountReleaseStatus::kDroppedLastRef;
    }
    return rtc::RefCountReleaseStatus::kOtherRefsRemained;
  }

 private:
  mutable std::atomic<int> count_{0};
};

}  // namespace webrtc::internal
