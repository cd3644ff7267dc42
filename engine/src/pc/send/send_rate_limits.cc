#include "pc/send/send_rate_limits.h"

#include <algorithm>

namespace webrtc::internal {

void FrameRateLimiter::SetMaxFramerate(int max_fps) {
  max_fps_ = max_fps > 0 ? max_fps : 0;
  interval_us_ = max_fps_ > 0 ? 1'000'000 / max_fps_ : 0;
  next_slot_us_.reset();
}

bool FrameRateLimiter::ShouldPass(int64_t timestamp_us) {
  if (interval_us_ == 0)
    return true;
  // Arrival times jitter: a frame up to half an interval early still takes
  // its slot (the grid keeps the average at the limit).
  const int64_t tolerance_us = interval_us_ / 2;
  if (next_slot_us_ && timestamp_us < *next_slot_us_ - tolerance_us)
    return false;
  if (!next_slot_us_ || timestamp_us - *next_slot_us_ >= interval_us_) {
    // First frame, or the source was slower than the limit: start a new grid.
    next_slot_us_ = timestamp_us + interval_us_;
  } else {
    *next_slot_us_ += interval_us_;
  }
  return true;
}

void InputFramerateEstimator::Add(int64_t timestamp_us) {
  timestamps_us_.push_back(timestamp_us);
  while (timestamps_us_.size() > 1 &&
         timestamp_us - timestamps_us_.front() > 1'000'000) {
    timestamps_us_.pop_front();
  }
}

int InputFramerateEstimator::Rate(int64_t now_us) const {
  if (timestamps_us_.size() < 2)
    return 0;
  const int64_t span_us = now_us - timestamps_us_.front();
  if (span_us < 900'000)
    return 0;
  // Frames in the window, counted from the oldest one kept.
  return static_cast<int>(
      (static_cast<int64_t>(timestamps_us_.size()) * 1'000'000 + span_us / 2) /
      std::max<int64_t>(span_us, 1'000'000));
}

bool KeyFrameRequestLimiter::TakeKeyFrame(int64_t now_ms) {
  if (!pending_)
    return false;
  if (last_forced_ms_ && now_ms - *last_forced_ms_ < min_interval_ms_)
    return false;
  pending_ = false;
  previous_forced_ms_ = last_forced_ms_;
  last_forced_ms_ = now_ms;
  return true;
}

void KeyFrameRequestLimiter::KeyFrameFailed() {
  pending_ = true;
  last_forced_ms_ = previous_forced_ms_;
}

}  // namespace webrtc::internal
