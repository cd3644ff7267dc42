#pragma once

#include <cstdint>

namespace streamkit::rtp {

// Wrap-aware distance from `from` to `to` for 16-bit sequence numbers (RFC 3550 arithmetic):
// positive when `to` comes after `from`.
inline int seqDelta(std::uint16_t from, std::uint16_t to) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(to - from));
}

// Same for 32-bit RTP timestamps.
inline std::int64_t timestampDelta(std::uint32_t from, std::uint32_t to) {
  return static_cast<std::int32_t>(to - from);
}

}  // namespace streamkit::rtp
