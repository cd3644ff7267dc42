#pragma once

// Embedded (interleaved) binary data on the RTSP connection, RFC 2326 section 10.12:
//
//    0                   1                   2                   3
//   +---------------+---------------+-------------------------------+
//   |  '$' (0x24)   |    channel    |        length (16 bits)       |
//   +---------------+---------------+-------------------------------+
//   |                    length bytes of RTP or RTCP                |
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace streamkit::rtsp {

inline constexpr uint8_t kInterleavedMagic = 0x24;
inline constexpr size_t kInterleavedHeaderSize = 4;

enum class FrameStatus { kDone, kNeedMore, kNotAFrame };

struct InterleavedFrame {
  FrameStatus status = FrameStatus::kNeedMore;
  uint8_t channel = 0;
  std::span<const uint8_t> payload;  // a view into the input
  size_t consumed = 0;
};

// Reads one frame from the start of `input`. kNotAFrame: the first byte is not '$', so the bytes
// belong to an RTSP message.
InterleavedFrame parseInterleavedFrame(std::span<const uint8_t> input);

std::vector<uint8_t> serializeInterleavedFrame(uint8_t channel, std::span<const uint8_t> payload);

}  // namespace streamkit::rtsp
