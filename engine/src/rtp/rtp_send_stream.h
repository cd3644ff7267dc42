#pragma once

#include <array>
#include <cstdint>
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
    // Audio: the stream's first packet starts its one talkspurt (RFC 3551),
    // whatever the shared payload says.
    bool mark_first_packet = false;
    std::optional<uint32_t> rtx_ssrc;
    std::optional<uint8_t> rtx_payload_type;
    // About a second at 2.5 Mbit/s: enough for the round trips NACK serves,
    // and about 0.27 MB per viewer.
    size_t history_packets = 256;
  };
  // A plain RTP packet ready for SRTP, in two parts: its header (of an RTX
  // packet, with the original sequence number after it) and its payload,
  // which stays in the shared frame. The caller copies both once, straight
  // into the datagram that it protects and sends.
  struct PacketView {
    std::span<const uint8_t> header;
    std::span<const uint8_t> payload;
    size_t size() const { return header.size() + payload.size(); }
  };
  using Emit = std::function<void(const PacketView& packet)>;

  static constexpr int64_t kMinResendIntervalMicros = 10'000;

  explicit RtpSendStream(Config config);  // random first sequence number

  const Config& config() const { return config_; }
  // The packets of one frame, in order, with this timestamp. The history
  // keeps the frame, not copies of its payloads.
  void SendFrame(const SharedRtpPayloads& frame,
                 uint32_t rtp_timestamp,
                 int64_t now_unix_micros,
                 const Emit& emit);
  // Sends again the packets still in the history; returns how many. A
  // packet goes again at most once per kMinResendIntervalMicros however often
  // it is asked for (NACKs repeat until the packet arrives), and the stream
  // resends at most one history's worth of packets per second (a burst of a
  // whole history at once): NACKs that keep asking for everything get no
  // more than that.
  int Resend(std::span<const uint16_t> sequence_numbers, const Emit& emit);
  // Same, at `now_micros` of a monotonic clock (the same clock on every call).
  int Resend(std::span<const uint16_t> sequence_numbers,
             int64_t now_micros,
             const Emit& emit);
  // SR + SDES; the RTP time is extrapolated from the last frame sent.
  std::vector<uint8_t> BuildSenderReport(int64_t now_unix_micros) const;
  std::vector<uint8_t> BuildBye(int64_t now_unix_micros) const;

  uint32_t packets_sent() const;
  uint64_t bytes_sent() const;  // payload octets
  uint32_t retransmitted_packets() const;

 private:
  static constexpr size_t kHeaderSize = 12;
  static constexpr size_t kOriginalSequenceNumberSize = 2;  // of RTX
  using Header = std::array<uint8_t, kHeaderSize + kOriginalSequenceNumberSize>;

  // A sent packet kept for NACKs: where its payload is in the shared frame.
  struct StoredPacket {
    SharedRtpPayloads frame;  // null while the slot is empty
    size_t payload_index = 0;
    uint32_t rtp_timestamp = 0;
    uint16_t sequence_number = 0;
    std::optional<int64_t> last_resend_micros;

    const RtpPayload& payload() const { return (*frame)[payload_index]; }
  };

  static void WriteHeader(uint8_t* header,
                          bool marker,
                          uint8_t payload_type,
                          uint16_t sequence_number,
                          uint32_t rtp_timestamp,
                          uint32_t ssrc);
  void Store(const SharedRtpPayloads& frame,
             size_t payload_index,
             uint16_t sequence_number,
             uint32_t rtp_timestamp);
  StoredPacket* Find(uint16_t sequence_number);
  static bool RecentlyResent(const StoredPacket& stored, int64_t now_micros);
  // Adds what the time since the last call earned to the resend budget.
  void RefillResendBudget(int64_t now_micros);
  void EmitAgain(const StoredPacket& stored, const Emit& emit) const;
  void EmitRtx(const StoredPacket& stored, const Emit& emit);
  uint32_t ExtrapolatedTimestamp(int64_t now_unix_micros) const;

  Config config_;
  uint16_t next_sequence_number_;
  uint16_t next_rtx_sequence_number_;
  bool any_frame_sent_ = false;
  uint32_t last_rtp_timestamp_ = 0;
  int64_t last_frame_unix_micros_ = 0;
  uint32_t packets_sent_ = 0;
  uint64_t bytes_sent_ = 0;
  uint32_t retransmitted_packets_ = 0;
  std::vector<StoredPacket> history_;  // a ring; empty without NACK
  uint64_t stored_count_ = 0;          // packets ever stored
  double resend_budget_ = 0;           // packets; at most the history size
  std::optional<int64_t> last_refill_micros_;
};

}  // namespace webrtc::internal
