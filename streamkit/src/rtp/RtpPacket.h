#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

namespace streamkit::rtp {

// RTP fixed header (RFC 3550 section 5.1):
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|X|  CC   |M|     PT      |       sequence number         |
// |                           timestamp                           |
// |           synchronization source (SSRC) identifier            |
// |            contributing source (CSRC) identifiers ...         |
// | header extension (if X): profile(16) length(16) words ...     |
// The payload view excludes CSRCs, the extension and padding.
struct RtpPacket {
  bool marker = false;
  std::uint8_t payloadType = 0;
  std::uint16_t sequenceNumber = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::span<const std::uint8_t> payload;
};

struct RtpParseError {
  std::string reason;
};

std::variant<RtpPacket, RtpParseError> parseRtpPacket(std::span<const std::uint8_t> data);

// With RTCP multiplexed on the RTP port (RFC 5761 section 4): second byte 192..223 is RTCP.
bool looksLikeRtcp(std::span<const std::uint8_t> data);

}  // namespace streamkit::rtp
