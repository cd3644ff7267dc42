#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace webrtc::internal {

// What a peer's compound RTCP packet (RFC 3550, RFC 4585, RFC 5104) says to a
// sender. Unknown packet types are skipped; a malformed packet ends the
// parsing of the compound packet.
struct RtcpReportBlock {
  uint32_t source_ssrc = 0;  // the stream it reports on
  uint8_t fraction_lost = 0;
  int32_t cumulative_lost = 0;
  uint32_t extended_highest_sequence = 0;
  uint32_t jitter = 0;
  uint32_t last_sr = 0;
  uint32_t delay_since_last_sr = 0;
};

struct RtcpNack {
  uint32_t media_ssrc = 0;
  std::vector<uint16_t> sequence_numbers;
};

struct RtcpFeedback {
  uint32_t sender_ssrc = 0;  // of the first packet
  std::vector<RtcpReportBlock> report_blocks;
  std::vector<uint32_t> pli_media_ssrcs;  // picture loss
  std::vector<uint32_t> fir_media_ssrcs;  // full intra request
  std::vector<RtcpNack> nacks;
  std::vector<uint32_t> bye_ssrcs;
  std::optional<uint64_t> remb_bitrate_bps;
};

// Whether a datagram of the RTP range (first byte 128 to 191) is RTCP rather
// than RTP when both share one port (RFC 5761): its second byte is 192 to 223,
// which RTP only reaches with payload types 64 to 95, never negotiated.
bool IsRtcpPacket(std::span<const uint8_t> data);

// Nothing when the data is not RTCP at all (version, type 192 to 223,
// lengths).
std::optional<RtcpFeedback> ParseRtcpCompound(std::span<const uint8_t> data);

// SR + SDES CNAME: a compound packet for one sending SSRC.
std::vector<uint8_t> BuildSenderReport(uint32_t ssrc,
                                       uint64_t ntp_time,
                                       uint32_t rtp_timestamp,
                                       uint32_t packet_count,
                                       uint32_t octet_count,
                                       const std::string& cname);
// SR (no report blocks) + BYE for the SSRC: the end of a stream.
std::vector<uint8_t> BuildBye(uint32_t ssrc,
                              uint64_t ntp_time,
                              uint32_t rtp_timestamp,
                              uint32_t packet_count,
                              uint32_t octet_count);

// Wall-clock time as a 64-bit NTP timestamp.
uint64_t NtpTimeFromUnixMicros(int64_t unix_micros);

}  // namespace webrtc::internal
