#include "transport/transport_connection.h"

#include <algorithm>
#include <chrono>

#include "transport/transport_hub.h"

// The send path of a connection and the timers that drive it: path
// validation checks, DTLS retransmissions, the tick's sender reports, RTP
// frames, and the SRTP protection of each packet into the send batch.

namespace webrtc::internal {

int64_t TransportConnection::UnixMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void TransportConnection::SendDueChecks(int64_t now_ms) {
  while (std::optional<IcePathValidator::Request> request =
             agent_.TakeDueRequest(now_ms)) {
    hub_on_loop_->loop().Send(request->pair.socket_id, request->pair.remote,
                              request->bytes);
    counters_.bytes_sent += request->bytes.size();
    ++counters_.packets_sent;
  }
  ArmTimer(check_timer_, agent_.NextRequestMs(), now_ms,
           &TransportConnection::OnCheckTimer);
}

void TransportConnection::OnCheckTimer() {
  check_timer_.id.reset();
  if (closed_)
    return;
  const int64_t now_ms = hub_on_loop_->loop().batch_time_ms();
  SendDueChecks(now_ms);
  PublishStats();
}

void TransportConnection::StartDtls(int64_t now_ms) {
  dtls_started_ = true;
  if (selected_)
    dtls_answer_ = {selected_->remote, now_ms};
  if (state_ == State::kNew)
    SetState(State::kConnecting);
  dtls_->Start(now_ms);
  ArmDtlsTimer(now_ms);
}

void TransportConnection::ArmTimer(Timer& timer,
                                   std::optional<int64_t> due,
                                   int64_t now_ms,
                                   void (TransportConnection::*fire)()) {
  if (timer.id && (!due || *due != timer.due_ms)) {
    hub_on_loop_->loop().Cancel(*timer.id);
    timer.id.reset();
  }
  if (!due || timer.id)
    return;
  timer.due_ms = *due;
  timer.id = hub_on_loop_->loop().PostDelayed(
      std::max<int64_t>(0, *due - now_ms), [weak = weak_from_this(), fire] {
        if (std::shared_ptr<TransportConnection> self = weak.lock())
          ((*self).*fire)();
      });
}

void TransportConnection::ArmDtlsTimer(int64_t now_ms) {
  ArmTimer(dtls_timer_, dtls_->NextTimeoutMs(), now_ms,
           &TransportConnection::OnDtlsTimer);
}

void TransportConnection::OnDtlsTimer() {
  dtls_timer_.id.reset();
  if (closed_ || !dtls_)
    return;
  const int64_t now_ms = hub_on_loop_->loop().batch_time_ms();
  // Left unarmed, the timer runs again on the peer's next DTLS datagram,
  // and the flight then goes at once (OpenSSL's own timer ran out).
  if (!dtls_->connected() && !DtlsPeerAnsweredLately(now_ms))
    return;
  dtls_->OnTimeout(now_ms);
  if (dtls_ && !closed_)
    ArmDtlsTimer(now_ms);
  PublishStats();
}

bool TransportConnection::DtlsPeerAnsweredLately(int64_t now_ms) {
  if (!selected_)
    return false;
  // Flights moved to another address (one that answered our check): its
  // time starts now.
  if (!(dtls_answer_.address == selected_->remote))
    dtls_answer_ = {selected_->remote, now_ms};
  return now_ms - dtls_answer_.ms < kDtlsAnswerWindowMs;
}

void TransportConnection::NoteDtlsAnswer(const UdpAddress& from,
                                         int64_t now_ms) {
  if (!selected_ || !(selected_->remote == from))
    return;
  dtls_answer_ = {from, now_ms};
  // A DTLS client whose flights stopped must send again by itself: its
  // peer, the server, waits for them.
  if (dtls_started_ && dtls_ && !closed_ && !dtls_->connected() &&
      !dtls_timer_.id) {
    ArmDtlsTimer(now_ms);
  }
}

void TransportConnection::OnTick(int64_t now_ms) {
  if (closed_)
    return;
  agent_.Tick(now_ms);
  UnmapForgottenAddresses();
  AfterIceActivity(now_ms);
  if (state_ == State::kConnected) {
    const int64_t now_us = UnixMicros();
    for (SendStream& stream : streams_) {
      if (stream.rtp->packets_sent() > 0)
        SendRtcp(stream.rtp->BuildSenderReport(now_us));
    }
  }
  PublishStats();
}

void TransportConnection::SendFrameOnLoop(uint32_t ssrc,
                                          const SharedRtpPayloads& frame,
                                          uint32_t rtp_timestamp) {
  if (closed_ || state_ != State::kConnected)
    return;
  SendStream* stream = FindStream(ssrc);
  if (!stream)
    return;
  stream->rtp->SendFrame(frame, rtp_timestamp, UnixMicros(), emit_rtp_);
  PublishStats();
}

void TransportConnection::SendRtp(const RtpSendStream::PacketView& packet) {
  SendProtected(packet.header, packet.payload, /*rtcp=*/false);
}

void TransportConnection::SendRtcp(const std::vector<uint8_t>& packet) {
  SendProtected(packet, {}, /*rtcp=*/true);
}

// The one copy a viewer needs of a packet: into the send batch, where it is
// encrypted with the viewer's keys.
void TransportConnection::SendProtected(std::span<const uint8_t> head,
                                        std::span<const uint8_t> rest,
                                        bool rtcp) {
  if (!srtp_out_ || !selected_ || !hub_on_loop_)
    return;
  hub_on_loop_->loop().SendWritten(
      selected_->socket_id, selected_->remote,
      [&](std::span<uint8_t> room) -> size_t {
        size_t length = head.size() + rest.size();
        if (length + SrtpSession::kMaxOverhead > room.size())
          return 0;
        std::copy(head.begin(), head.end(), room.begin());
        std::copy(rest.begin(), rest.end(),
                  room.begin() + static_cast<ptrdiff_t>(head.size()));
        const bool encrypted = rtcp ? srtp_out_->ProtectRtcp(room, &length)
                                    : srtp_out_->ProtectRtp(room, &length);
        if (!encrypted)
          return 0;
        counters_.bytes_sent += length;
        ++counters_.packets_sent;
        return length;
      });
}

void TransportConnection::SendToPeer(std::span<const uint8_t> datagram) {
  if (!selected_ || !hub_on_loop_)
    return;
  hub_on_loop_->loop().Send(selected_->socket_id, selected_->remote, datagram);
  counters_.bytes_sent += datagram.size();
  ++counters_.packets_sent;
}

}  // namespace webrtc::internal
