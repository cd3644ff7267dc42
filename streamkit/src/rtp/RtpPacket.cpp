/*
 * Splits a raw RTP datagram into its header fields and a payload view. A packet is rejected
 * whenever its header, CSRC list, extension or padding would reach past the data. The payload span
 * points into the caller's buffer, so it is valid only while that buffer lives.
 */
#include "rtp/RtpPacket.h"

#include "util/ByteReader.h"

namespace streamkit::rtp {

std::variant<RtpPacket, RtpParseError> parseRtpPacket(std::span<const std::uint8_t> data) {
  if (data.size() < 12)
    return RtpParseError{"packet of " + std::to_string(data.size()) +
                         " bytes shorter than the RTP header"};
  if ((data[0] >> 6) != 2) return RtpParseError{"RTP version " + std::to_string(data[0] >> 6)};
  const bool padding = data[0] & 0x20;
  const bool extension = data[0] & 0x10;
  // The low four bits count 32-bit CSRC entries, so the fixed 12-byte header can grow by up to 60
  // bytes.
  const std::size_t csrcCount = data[0] & 0x0f;
  RtpPacket packet;
  packet.marker = data[1] & 0x80;
  packet.payloadType = data[1] & 0x7f;
  packet.sequenceNumber = readU16(data, 2);
  packet.timestamp = readU32(data, 4);
  packet.ssrc = readU32(data, 8);
  std::size_t offset = 12 + 4 * csrcCount;
  if (offset > data.size()) return RtpParseError{"CSRC list beyond the packet"};
  if (extension) {
    if (offset + 4 > data.size()) return RtpParseError{"header extension beyond the packet"};
    // The extension length counts 32-bit words after its own 4-byte header: a length of 2 skips 4
    // + 8 = 12 bytes.
    offset += 4 + 4 * std::size_t{readU16(data, offset + 2)};
    if (offset > data.size()) return RtpParseError{"header extension beyond the packet"};
  }
  std::size_t end = data.size();
  if (padding) {
    // The last byte gives the number of padding bytes, itself included; zero is refused.
    const std::size_t padBytes = data.back();
    if (padBytes == 0 || offset + padBytes > end) return RtpParseError{"bad padding length"};
    end -= padBytes;
  }
  packet.payload = data.subspan(offset, end - offset);
  return packet;
}

bool looksLikeRtcp(std::span<const std::uint8_t> data) {
  return data.size() >= 2 && data[1] >= 192 && data[1] <= 223;
}

}  // namespace streamkit::rtp
