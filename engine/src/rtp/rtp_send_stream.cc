/*
 * Sends one SSRC's frames as RTP packets, keeps recent packets for retransmission, and builds its
 * sender reports. SendFrame writes a 12-byte header per shared payload, counts the packet, stores
 * it in a ring indexed by send order, and hands header and payload to emit as two spans. Resend
 * finds packets in that ring by sequence number and sends them again, either unchanged or wrapped
 * as RTX, limited per packet by a minimum interval and overall by a budget that refills with time.
 * BuildSenderReport and BuildBye use the counters and extrapolate the RTP timestamp from the last
 * frame sent.
 */
#include "rtp/rtp_send_stream.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <utility>

#include "rtp/rtcp_packets.h"

namespace webrtc::internal {
namespace {

uint16_t RandomSequenceNumber() {
  std::random_device device;
  return static_cast<uint16_t>(device());
}

int64_t MonotonicMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

RtpSendStream::RtpSendStream(Config config)
    : config_(std::move(config)),
      next_sequence_number_(RandomSequenceNumber()),
      next_rtx_sequence_number_(RandomSequenceNumber()) {
  // Without NACK the history stays empty, so Store and Find do nothing and the resend budget
  // starts and stays at 0.
  if (config_.nack)
    history_.resize(config_.history_packets);
  resend_budget_ = static_cast<double>(history_.size());
}

void RtpSendStream::WriteHeader(uint8_t* header,
                                bool marker,
                                uint8_t payload_type,
                                uint16_t sequence_number,
                                uint32_t rtp_timestamp,
                                uint32_t ssrc) {
  header[0] = 0x80;  // version 2, no padding, extension or CSRC
  // The payload type is masked to 7 bits so it can never set the marker bit.
  header[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payload_type & 0x7F));
  header[2] = static_cast<uint8_t>(sequence_number >> 8);
  header[3] = static_cast<uint8_t>(sequence_number);
  for (int i = 0; i < 4; ++i) {
    header[4 + i] = static_cast<uint8_t>(rtp_timestamp >> (24 - 8 * i));
    header[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  }
}

void RtpSendStream::SendFrame(const SharedRtpPayloads& frame,
                              uint32_t rtp_timestamp,
                              int64_t now_unix_micros,
                              const Emit& emit) {
  // A null or empty frame sends nothing and leaves the counters and last frame time unchanged.
  if (!frame || frame->empty())
    return;
  Header header;
  for (size_t i = 0; i < frame->size(); ++i) {
    const RtpPayload& payload = (*frame)[i];
    const uint16_t sequence_number = next_sequence_number_++;
    // mark_first_packet marks the first packet of the whole stream, not of each frame.
    const bool marker =
        payload.marker || (config_.mark_first_packet && packets_sent_ == 0);
    WriteHeader(header.data(), marker, config_.payload_type, sequence_number,
                rtp_timestamp, config_.ssrc);
    ++packets_sent_;
    bytes_sent_ += payload.bytes.size();
    // Each sequence number is stored as it is used, so ring position and sequence number advance
    // together, which Find relies on.
    Store(frame, i, sequence_number, rtp_timestamp);
    emit({std::span<const uint8_t>(header.data(), kHeaderSize), payload.bytes});
  }
  any_frame_sent_ = true;
  // These let ExtrapolatedTimestamp continue the RTP clock between frames.
  last_rtp_timestamp_ = rtp_timestamp;
  last_frame_unix_micros_ = now_unix_micros;
}

void RtpSendStream::Store(const SharedRtpPayloads& frame,
                          size_t payload_index,
                          uint16_t sequence_number,
                          uint32_t rtp_timestamp) {
  if (history_.empty())
    return;
  // The ring overwrites its oldest slot once full; the reset lets a reused slot be resent at once.
  StoredPacket& slot = history_[stored_count_ % history_.size()];
  slot.frame = frame;
  slot.payload_index = payload_index;
  slot.rtp_timestamp = rtp_timestamp;
  slot.sequence_number = sequence_number;
  slot.last_resend_micros.reset();
  ++stored_count_;
}

RtpSendStream::StoredPacket* RtpSendStream::Find(uint16_t sequence_number) {
  if (stored_count_ == 0)
    return nullptr;
  const uint16_t newest = static_cast<uint16_t>(next_sequence_number_ - 1);
  // The difference is taken in 16 bits so it spans the sequence wrap: with newest 4, sequence
  // 65530 has age 10. A number newer than newest gives an age near 65535 and is rejected.
  const uint64_t age = static_cast<uint16_t>(newest - sequence_number);
  if (age >= history_.size() || age >= stored_count_)
    return nullptr;
  // The packet of age 0 is the last stored, at stored_count_ - 1; older ones lie age slots behind
  // it.
  StoredPacket& slot = history_[(stored_count_ - 1 - age) % history_.size()];
  return slot.frame && slot.sequence_number == sequence_number ? &slot
                                                               : nullptr;
}

// A clock that went back (or a caller that mixed clocks) lets the packet go.
bool RtpSendStream::RecentlyResent(const StoredPacket& stored,
                                   int64_t now_micros) {
  if (!stored.last_resend_micros)
    return false;
  const int64_t elapsed = now_micros - *stored.last_resend_micros;
  return elapsed >= 0 && elapsed < kMinResendIntervalMicros;
}

int RtpSendStream::Resend(std::span<const uint16_t> sequence_numbers,
                          const Emit& emit) {
  // Uses the steady clock; the other overload should get times from the same clock, as
  // RecentlyResent and the budget compare them.
  return Resend(sequence_numbers, MonotonicMicros(), emit);
}

void RtpSendStream::RefillResendBudget(int64_t now_micros) {
  const double capacity = static_cast<double>(history_.size());
  if (last_refill_micros_ && now_micros > *last_refill_micros_) {
    // The budget earns history_.size() resends per second: with 600 slots, 50 ms earns 30, never
    // rising above 600.
    const double earned =
        capacity * static_cast<double>(now_micros - *last_refill_micros_) /
        1'000'000.0;
    resend_budget_ = std::min(capacity, resend_budget_ + earned);
  }
  // A clock that went back earns nothing, and starts again from here.
  last_refill_micros_ = now_micros;
}

int RtpSendStream::Resend(std::span<const uint16_t> sequence_numbers,
                          int64_t now_micros,
                          const Emit& emit) {
  RefillResendBudget(now_micros);
  int resent = 0;
  for (const uint16_t sequence_number : sequence_numbers) {
    // Once the budget is spent, the remaining sequence numbers of this request are dropped.
    if (resend_budget_ < 1)
      break;
    StoredPacket* stored = Find(sequence_number);
    // Unknown and recently resent packets are skipped without using the budget.
    if (!stored || RecentlyResent(*stored, now_micros))
      continue;
    stored->last_resend_micros = now_micros;
    resend_budget_ -= 1;
    // RTX needs both its SSRC and its payload type; otherwise the original packet is repeated.
    if (config_.rtx_ssrc && config_.rtx_payload_type)
      EmitRtx(*stored, emit);
    else
      EmitAgain(*stored, emit);
    ++retransmitted_packets_;
    ++resent;
  }
  return resent;
}

void RtpSendStream::EmitAgain(const StoredPacket& stored,
                              const Emit& emit) const {
  Header header;
  // Same sequence number, timestamp and SSRC as the first sending.
  WriteHeader(header.data(), stored.payload().marker, config_.payload_type,
              stored.sequence_number, stored.rtp_timestamp, config_.ssrc);
  emit({std::span<const uint8_t>(header.data(), kHeaderSize),
        stored.payload().bytes});
}

// RTX (RFC 4588): the RTX stream's own header, then the original sequence
// number, then the original payload.
void RtpSendStream::EmitRtx(const StoredPacket& stored, const Emit& emit) {
  Header header;
  WriteHeader(header.data(), stored.payload().marker,
              *config_.rtx_payload_type, next_rtx_sequence_number_++,
              stored.rtp_timestamp, *config_.rtx_ssrc);
  // Header has room past kHeaderSize for these two bytes, and the whole array is emitted, so the
  // RTX header is followed by the original sequence number.
  header[kHeaderSize] = static_cast<uint8_t>(stored.sequence_number >> 8);
  header[kHeaderSize + 1] = static_cast<uint8_t>(stored.sequence_number);
  emit({header, stored.payload().bytes});
}

uint32_t RtpSendStream::ExtrapolatedTimestamp(int64_t now_unix_micros) const {
  if (!any_frame_sent_)
    return 0;
  const int64_t elapsed_micros = now_unix_micros - last_frame_unix_micros_;
  const int64_t elapsed_ticks =
      elapsed_micros / 1'000'000 * config_.clock_rate +
      elapsed_micros % 1'000'000 * config_.clock_rate / 1'000'000;
  return last_rtp_timestamp_ + static_cast<uint32_t>(elapsed_ticks);
}

std::vector<uint8_t> RtpSendStream::BuildSenderReport(
    int64_t now_unix_micros) const {
  return internal::BuildSenderReport(
      config_.ssrc, NtpTimeFromUnixMicros(now_unix_micros),
      ExtrapolatedTimestamp(now_unix_micros), packets_sent_,
      static_cast<uint32_t>(bytes_sent_), config_.cname);
}

std::vector<uint8_t> RtpSendStream::BuildBye(int64_t now_unix_micros) const {
  return internal::BuildBye(config_.ssrc, NtpTimeFromUnixMicros(now_unix_micros),
                            ExtrapolatedTimestamp(now_unix_micros),
                            packets_sent_, static_cast<uint32_t>(bytes_sent_));
}

uint32_t RtpSendStream::packets_sent() const {
  return packets_sent_;
}

// Counts payload bytes only, not RTP headers, and only first sendings.
uint64_t RtpSendStream::bytes_sent() const {
  return bytes_sent_;
}

// Resends are counted here and in neither packets_sent nor bytes_sent.
uint32_t RtpSendStream::retransmitted_packets() const {
  return retransmitted_packets_;
}

}  // namespace webrtc::internal
