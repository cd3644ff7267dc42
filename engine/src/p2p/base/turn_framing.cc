/*
 * Splits a TURN TCP byte stream into STUN and ChannelData frames, and reads and writes ChannelData
 * messages. ReadTcpFrame only measures the frame at the front of a buffer. The caller then hands
 * exactly those bytes either to ParseChannelData or to the STUN parser.
 */
#include "p2p/base/turn_framing.h"

#include "p2p/base/byte_io.h"
#include "p2p/base/stun_message.h"

namespace cricket::internal {
namespace {

// Rounds up to a multiple of 4: 5 becomes 8, 8 stays 8, 0 stays 0.
size_t Padded(size_t length) {
  return (length + 3) & ~size_t{3};
}

}  // namespace

TcpFrame ReadTcpFrame(std::span<const uint8_t> buffered) {
  TcpFrame frame;
  if (buffered.size() < 4)
    return frame;
  // Both kinds keep a 16-bit length in bytes 2 and 3, so one read serves both. The top two bits of
  // byte 0 pick the kind.
  const size_t length = ReadBE16(buffered.data() + 2);
  switch (buffered[0] >> 6) {
    case 0:
      // A STUN length excludes the header and is always a multiple of 4, so any other value means
      // the stream is not at a message boundary.
      if (length % 4 != 0) {
        frame.status = TcpFrame::kMalformed;
        return frame;
      }
      frame.kind = TcpFrame::kStun;
      frame.size = kStunHeaderSize + length;
      break;
    case 1:
      frame.kind = TcpFrame::kChannelData;
      // The ChannelData length counts only the data, and on TCP the padding follows it. For
      // example, length 5 gives a frame of 4 + 8 = 12 bytes.
      frame.size = kChannelDataHeaderSize + Padded(length);
      break;
    default:
      frame.status = TcpFrame::kMalformed;
      return frame;
  }
  // The size is known from the header alone, so a kNeedMore result here carries a nonzero size the
  // caller can grow its buffer to.
  frame.status =
      buffered.size() >= frame.size ? TcpFrame::kComplete : TcpFrame::kNeedMore;
  return frame;
}

// RFC 5766 section 11.4:
//   0                   1                   2                   3
//   0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |         Channel Number        |            Length             |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  /                       Application Data                        /
std::optional<ChannelData> ParseChannelData(std::span<const uint8_t> frame) {
  if (frame.size() < kChannelDataHeaderSize)
    return std::nullopt;
  const uint16_t channel = ReadBE16(frame.data());
  const size_t length = ReadBE16(frame.data() + 2);
  if (!IsValidChannelNumber(channel) ||
      length > frame.size() - kChannelDataHeaderSize) {
    return std::nullopt;
  }
  return ChannelData{channel, frame.subspan(kChannelDataHeaderSize, length)};
}

void AppendChannelData(uint16_t channel,
                       std::span<const uint8_t> payload,
                       std::vector<uint8_t>* out) {
  const size_t at = out->size();
  out->resize(at + kChannelDataHeaderSize);
  WriteBE16(out->data() + at, channel);
  // The length field holds the unpadded payload size; the padding is not counted.
  WriteBE16(out->data() + at + 2, static_cast<uint16_t>(payload.size()));
  out->insert(out->end(), payload.begin(), payload.end());
  // Zero bytes pad the message to a 4-byte boundary after the data.
  out->resize(at + kChannelDataHeaderSize + Padded(payload.size()), 0);
}

}  // namespace cricket::internal
