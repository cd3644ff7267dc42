/*
 * Wraps a bit rate as a signed 64-bit count of bits per second, built only through the named
 * factories. The largest int64 value stands for an unbounded rate, which IsFinite() tests, and
 * comparisons order rates by their bps.
 */
#pragma once

#include <compare>
#include <cstdint>
#include <limits>

namespace webrtc {

// A rate in bits per second.
class DataRate {
 public:
  static constexpr DataRate BitsPerSec(int64_t bps) { return DataRate(bps); }
  static constexpr DataRate KilobitsPerSec(int64_t kbps) { return DataRate(kbps * 1000); }
  static constexpr DataRate Zero() { return DataRate(0); }
  static constexpr DataRate Infinity() { return DataRate(std::numeric_limits<int64_t>::max()); }

  constexpr DataRate() = default;

  constexpr int64_t bps() const { return bps_; }
  // Rounded to the nearest kbps; a half rounds up.
  constexpr int64_t kbps() const { return (bps_ + 500) / 1000; }
  constexpr bool IsZero() const { return bps_ == 0; }
  constexpr bool IsFinite() const { return bps_ != std::numeric_limits<int64_t>::max(); }

  constexpr bool operator==(const DataRate&) const = default;
  constexpr auto operator<=>(const DataRate&) const = default;

 private:
  // Private so that rates come only from the factories, each of which names its unit.
  constexpr explicit DataRate(int64_t bps) : bps_(bps) {}
  int64_t bps_ = 0;
};

}  // namespace webrtc
