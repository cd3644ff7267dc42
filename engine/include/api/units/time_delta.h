/*
 * Wraps a time span as signed 64-bit microseconds, created only through the unit factories; the
 * largest int64 value marks PlusInfinity.
 */
#pragma once

#include <compare>
#include <cstdint>
#include <limits>

namespace webrtc {

// A span of time in microseconds; PlusInfinity() waits forever.
class TimeDelta {
 public:
  static constexpr TimeDelta Micros(int64_t us) { return TimeDelta(us); }
  static constexpr TimeDelta Millis(int64_t ms) { return TimeDelta(ms * 1000); }
  static constexpr TimeDelta Seconds(int64_t s) { return TimeDelta(s * 1000000); }
  static constexpr TimeDelta Zero() { return TimeDelta(0); }
  static constexpr TimeDelta PlusInfinity() {
    return TimeDelta(std::numeric_limits<int64_t>::max());
  }

  constexpr int64_t us() const { return us_; }
  // Truncates toward zero: for example 1999 us gives 1 ms and -1500 us gives -1 ms. Infinity
  // passes through unchanged, so it still reads as the largest value.
  constexpr int64_t ms() const { return IsPlusInfinity() ? us_ : us_ / 1000; }
  constexpr bool IsPlusInfinity() const { return us_ == std::numeric_limits<int64_t>::max(); }
  constexpr bool IsZero() const { return us_ == 0; }

  constexpr bool operator==(const TimeDelta&) const = default;
  constexpr auto operator<=>(const TimeDelta&) const = default;

 private:
  constexpr explicit TimeDelta(int64_t us) : us_(us) {}
  // There is no initializer and no default constructor, so every TimeDelta comes from a factory.
  int64_t us_;
};

}  // namespace webrtc
