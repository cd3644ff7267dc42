#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtp/rtp_packetizer.h"

namespace webrtc::internal {

// One outgoing RTP stream of one connection: it numbers, stamps and keeps the
// packets of one media section (RFC 3550), answers NACKs from its history
// (as RTX, RFC 4588, when negotiated; else by sending the packet again) and
// builds its sender reports. Used on one thread.
class RtpSendStream {
 public:
  struct Config {
    uint32_t ssrc = 0;
    uint8_t payload_type = 0;
    int clock_rate = 90000;
    std::string cname;
    bool nack = false;  // keep a history to answer NACKs from
    std::optional<uint32_t> rtx_ssrc;
    std::optional<uint8_t> rtx_payload_type;
    size_t history_packets = 600;
  };
  // A plain RTP packet ready for SRTP.
  using Emit = std::function<void(std::vector<uint8_t> packet)>;

  explicit RtpSendStream(Config config);  // random first sequence number

  const Config& config() const { return config_; }
  // The packets of one frame, in order, with this timestamp.
  void SendFrame(std::span<const RtpPayload> payloads,
                 uint32_t rtp_timestamp,
                 int64_t now_unix_micros,
                 const Emit& emit);
  // Sends again the packets still in the history; returns how many.
  int Resend(std::span<const uint16_t> sequence_numbers, const Emit& emit);
  // SR + SDES; the RTP time is extrapolated from the last frame sent.
  std::vector<uint8_t> BuildSenderReport(int64_t now_unix_micros) const;
  std::vector<uint8_t> BuildBye(int64_t now_unix_micros) const;

  uint32_t packets_sent() const;
  uint64_t bytes_sent() const;  // payload octets
  uint32_t retransmitted_packets() const;

 private:
  Config config_;
};

}  // namespace webrtc::internal
