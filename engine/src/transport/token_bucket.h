#pragma once

#include <algorithm>
#include <cstdint>

namespace webrtc::internal {

// Lets through `rate_per_second` events a second on average and up to `burst`
// at once. Times are milliseconds of a monotonic clock; the first Take starts
// the clock, and a time that goes back refills nothing. Not thread-safe.
class TokenBucket {
 public:
  TokenBucket(double burst, double rate_per_second)
      : burst_(burst), rate_per_ms_(rate_per_second / 1000.0), tokens_(burst) {}

  // Takes a token at `now_ms`: false when none is left.
  bool Take(int64_t now_ms) {
    Refill(now_ms);
    if (tokens_ < 1.0)
      return false;
    tokens_ -= 1.0;
    return true;
  }

  // Whether the bucket has filled up again by `now_ms`: it then holds nothing
  // that a new one would not.
  bool Full(int64_t now_ms) {
    Refill(now_ms);
    return tokens_ >= burst_;
  }

 private:
  void Refill(int64_t now_ms) {
    if (started_ && now_ms > updated_ms_) {
      tokens_ = std::min(
          burst_, tokens_ + static_cast<double>(now_ms - updated_ms_) * rate_per_ms_);
    }
    if (!started_ || now_ms > updated_ms_)
      updated_ms_ = now_ms;
    started_ = true;
  }

  const double burst_;
  const double rate_per_ms_;
  double tokens_;
  int64_t updated_ms_ = 0;
  bool started_ = false;
};

}  // namespace webrtc::internal
