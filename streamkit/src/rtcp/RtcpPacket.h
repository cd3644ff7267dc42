#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace streamkit::rtcp {

// RTCP packet types (RFC 3550 section 12.1).
enum class PacketType : std::uint8_t { SR = 200, RR = 201, SDES = 202, BYE = 203, APP = 204 };

// Report block (RFC 3550 section 6.4.1), 24 bytes.
struct ReportBlock {
  std::uint32_t ssrc = 0;
  std::uint8_t fractionLost = 0;
  std::int32_t cumulativeLost = 0;  // 24-bit signed on the wire
  std::uint32_t highestExtSeq = 0;
  std::uint32_t jitter = 0;
  std::uint32_t lastSR = 0;
  std::uint32_t delaySinceLastSR = 0;
};

struct SenderReport {
  std::uint32_t ssrc = 0;
  std::uint32_t ntpSeconds = 0;
  std::uint32_t ntpFraction = 0;
  std::uint32_t rtpTimestamp = 0;
  std::uint32_t packetCount = 0;
  std::uint32_t octetCount = 0;
  std::vector<ReportBlock> reports;
};

struct ReceiverReport {
  std::uint32_t ssrc = 0;
  std::vector<ReportBlock> reports;
};

struct Bye {
  std::vector<std::uint32_t> ssrcs;
};

// What a receiver takes from a compound packet; other packet types are skipped.
struct CompoundPacket {
  std::vector<SenderReport> senderReports;
  std::vector<ReceiverReport> receiverReports;
  std::vector<Bye> byes;
  std::vector<std::uint8_t> otherTypes;
};

struct RtcpParseError {
  std::string reason;
};

// Parses an RTCP compound packet (RFC 3550 section 6.1). Every packet header must be version 2
// and its length must lie within the data.
std::variant<CompoundPacket, RtcpParseError> parseCompound(std::span<const std::uint8_t> data);

// Receiver report + SDES CNAME (+ BYE), the compound a receiver sends.
std::vector<std::uint8_t> buildReceiverReport(std::uint32_t ssrc,
                                              const std::vector<ReportBlock>& reports,
                                              const std::string& cname, bool withBye);

// Picture Loss Indication (RFC 4585 section 6.3.1): a payload-specific feedback packet
// (PT 206, FMT 1) from `senderSsrc` about `mediaSsrc`, 12 bytes. It goes after the report of a
// compound packet (RFC 4585 section 3.1).
std::vector<std::uint8_t> buildPictureLossIndication(std::uint32_t senderSsrc,
                                                     std::uint32_t mediaSsrc);

}  // namespace streamkit::rtcp
