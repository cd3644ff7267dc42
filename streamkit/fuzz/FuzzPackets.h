#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codecs/Depacketizer.h"

namespace streamkit::fuzz {

// Feeds fuzz input to a depacketizer as a run of packets: [length][flags][payload...] where
// flags bit 0 is the marker and bit 1 says that packets were lost before this one.
inline std::vector<Frame> feed(Depacketizer& depacketizer, std::span<const std::uint8_t> data) {
  std::vector<Frame> frames;
  std::uint16_t seq = 0;
  while (data.size() >= 2) {
    const std::size_t length = std::min<std::size_t>(data[0], data.size() - 2);
    rtp::RtpPacket packet;
    packet.marker = data[1] & 1;
    packet.sequenceNumber = seq++;
    packet.payload = data.subspan(2, length);
    depacketizer.push(packet, data[1] & 2, frames);
    data = data.subspan(2 + length);
  }
  return frames;
}

inline void checkFrames(const std::vector<Frame>& frames) {
  for (const Frame& frame : frames) {
    if (frame.empty() || frame.size() > kMaxFrameSize) __builtin_trap();
  }
}

}  // namespace streamkit::fuzz
