#pragma once

// Message boundaries on a TURN TCP connection (RFC 5766 sections 2.4 and 11):
// the stream carries STUN messages and ChannelData messages back to back; the
// first two bits tell them apart.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cricket::internal {

constexpr size_t kChannelDataHeaderSize = 4;
constexpr uint16_t kMinChannelNumber = 0x4000;
constexpr uint16_t kMaxChannelNumber = 0x7FFF;

constexpr bool IsValidChannelNumber(uint32_t channel) {
  return channel >= kMinChannelNumber && channel <= kMaxChannelNumber;
}

struct TcpFrame {
  enum Status { kComplete, kNeedMore, kMalformed };
  enum Kind { kStun, kChannelData };
  Status status = kNeedMore;
  Kind kind = kStun;
  size_t size = 0;  // bytes of the whole frame, padding included, when complete
};

// Finds the frame at the start of buffered.
//  STUN:        |0 0| type (14) | length (16) | 16 bytes cookie and id | length
//  bytes ChannelData: |0 1| channel (14) | length (16) | data, padded to 4
//  bytes on TCP
// Anything else cannot be resynchronised on a stream and is malformed.
TcpFrame ReadTcpFrame(std::span<const uint8_t> buffered);

struct ChannelData {
  uint16_t channel = 0;
  std::span<const uint8_t> payload;
};

// Parses one ChannelData message (padding after the data is allowed); nullopt
// when malformed.
std::optional<ChannelData> ParseChannelData(std::span<const uint8_t> frame);

// Appends a ChannelData message, padded to 4 bytes for TCP.
void AppendChannelData(uint16_t channel,
                       std::span<const uint8_t> payload,
                       std::vector<uint8_t>* out);

}  // namespace cricket::internal
