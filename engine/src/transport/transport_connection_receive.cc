#include "transport/transport_connection.h"

#include "rtc_base/logging.h"
#include "rtp/rtcp_packets.h"
#include "transport/stun_error_limiter.h"
#include "transport/transport_hub.h"

// The receive path of a connection: the STUN, DTLS and SRTCP datagrams the
// transport demultiplexed to it, what ICE activity changes, and the RTCP
// feedback of its streams.

namespace webrtc::internal {
namespace {

// A browser asks again after a lost key frame; the shared encoder coalesces
// too, so one request per stream in this window is plenty.
constexpr int64_t kKeyFrameRequestIntervalMs = 100;

}  // namespace

void TransportConnection::CountReceived(size_t bytes) {
  counters_.bytes_received += bytes;
  ++counters_.packets_received;
}

void TransportConnection::HeardFromPeer(const UdpAddress& from,
                                        int64_t now_ms) {
  // Anyone can send a datagram in the name of any address of the peer's:
  // only one that authenticated (a signed check, SRTCP, DTLS records) and
  // came from the pair that media goes to keeps the peer alive. A replayed
  // one fails the replay checks of STUN transactions, SRTCP and DTLS.
  const std::optional<IceLiteAgent::SelectedPair> selected = agent_.selected();
  if (selected && selected->remote == from)
    counters_.last_packet_received_ms = now_ms;
  NoteDtlsAnswer(from, now_ms);
}

void TransportConnection::HandleStun(const UdpSocketLoop::LocalSocket& socket,
                                     const UdpAddress& from,
                                     std::span<const uint8_t> data,
                                     int64_t now_ms,
                                     bool answer) {
  if (closed_)
    return;
  // A check can be sent from any source address, so it proves nothing: the
  // address that another viewer's media goes to (a path its DTLS handshake
  // or our check proved), or that is in a DTLS handshake with it, stays that
  // viewer's, and a check under our ufrag from there gets nothing. An address
  // that only sent a check is taken by the latest agent to validate it, so
  // that nobody can reserve the addresses of viewers to come.
  const TransportConnection* owner = hub_on_loop_->FindByAddress(from);
  if (owner && owner != this && owner->HoldsAddress(from, now_ms))
    return;
  std::optional<std::vector<uint8_t>> response =
      agent_.HandleStun(socket.id, from, data, now_ms);
  if (answer && response &&
      (!StunErrorLimiter::IsErrorResponse(*response) ||
       hub_on_loop_->AllowErrorAnswer(from, now_ms))) {
    hub_on_loop_->loop().Send(socket.id, from, *response);
    counters_.bytes_sent += response->size();
    ++counters_.packets_sent;
  }
  if (agent_.IsValidatedAddress(from)) {
    CountReceived(data.size());
    // A success answers a request signed with our password.
    if (response && !StunErrorLimiter::IsErrorResponse(*response))
      HeardFromPeer(from, now_ms);
    if (owner != this)
      hub_on_loop_->MapAddress(from, this);
  }
  // A peer that keeps validating new addresses pushes its oldest out: the
  // table keeps no more addresses for it than its agent does.
  UnmapForgottenAddresses();
  AfterIceActivity(now_ms);
  SendDueChecks(now_ms);
  PublishStats();
}

bool TransportConnection::SendsMediaTo(const UdpAddress& address) const {
  // Connected: DTLS completed, over the first pair or before a later one
  // proved itself by answering our check.
  return state_ == State::kConnected && selected_ &&
         selected_->remote == address;
}

bool TransportConnection::HoldsAddress(const UdpAddress& address,
                                       int64_t now_ms) const {
  if (SendsMediaTo(address))
    return true;
  // Only for the address that sent this connection DTLS on its selected
  // pair, and only while the handshake may still be going on.
  return state_ == State::kConnecting && selected_ &&
         selected_->remote == address && handshake_peer_ == address &&
         now_ms - handshake_since_ms_ < kHandshakeHoldMs;
}

void TransportConnection::NoteHandshakePeer(const UdpAddress& from,
                                            int64_t now_ms) {
  if (selected_ && selected_->remote == from && !(handshake_peer_ == from)) {
    handshake_peer_ = from;
    handshake_since_ms_ = now_ms;
  }
}

void TransportConnection::UnmapForgottenAddresses() {
  for (const UdpAddress& address : agent_.TakeForgottenAddresses())
    hub_on_loop_->UnmapAddress(address, this);
}

void TransportConnection::AfterIceActivity(int64_t now_ms) {
  selected_ = agent_.selected();
  const IceLiteAgent::State ice_state = agent_.state();
  if (ice_state != ice_state_) {
    ice_state_ = ice_state;
    counters_.ice_state = ice_state;
    if (!closed_ && callbacks_.on_ice_state)
      callbacks_.on_ice_state(ice_state);
    if (ice_state == IceLiteAgent::State::kChecking && state_ == State::kNew)
      SetState(State::kConnecting);
    if (ice_state == IceLiteAgent::State::kFailed) {
      RTC_LOG(LS_INFO) << "Connection " << local_ufrag() << ": ICE failed";
      SetState(State::kFailed);
    }
  }
  if (selected_) {
    if (!(selected_->remote == published_remote_)) {
      if (!published_remote_.IsNil()) {
        RTC_LOG(LS_INFO) << "Connection " << local_ufrag() << ": media moves "
                         << "from " << published_remote_.ToString() << " to "
                         << selected_->remote.ToString()
                         << ", which answered our check";
      }
      published_remote_ = selected_->remote;
      counters_.remote_address = selected_->remote.ToString();
      const UdpAddress* local =
          hub_on_loop_->SocketAddress(selected_->socket_id);
      if (local)
        counters_.local_address = local->ToString();
      addresses_changed_ = true;
    }
    if (!dtls_started_ && dtls_ && !closed_)
      StartDtls(now_ms);
  }
}

void TransportConnection::HandleDtls(const UdpAddress& from,
                                     std::span<const uint8_t> data,
                                     int64_t now_ms) {
  if (closed_ || !dtls_)
    return;
  CountReceived(data.size());
  // A peer that validated its address has a selected pair, so DTLS is
  // already started; a ClientHello racing the first check still finds it.
  if (!dtls_started_)
    StartDtls(now_ms);
  NoteDtlsAnswer(from, now_ms);
  NoteHandshakePeer(from, now_ms);
  if (dtls_->HandleDatagram(data, now_ms))
    HeardFromPeer(from, now_ms);
  if (dtls_ && !closed_)
    ArmDtlsTimer(now_ms);
  PublishStats();
}

void TransportConnection::HandleRtpOrRtcp(const UdpAddress& from,
                                          std::span<const uint8_t> data,
                                          int64_t now_ms) {
  if (closed_)
    return;
  CountReceived(data.size());
  // The peer sends no media on this transport: only its RTCP matters.
  if (IsRtcpPacket(data) && srtp_in_ && HandleRtcp(data, now_ms))
    HeardFromPeer(from, now_ms);
  PublishStats();
}

bool TransportConnection::HandleRtcp(std::span<const uint8_t> data,
                                     int64_t now_ms) {
  // The SSRC is checked before the packet is unprotected (each new SSRC
  // would cost the SRTP session a stream of its own), and so is the bound on
  // attempts, which forgeries spend too. Only what authenticates is charged
  // to the rate of the peer's RTCP: forgeries sent in its name must not
  // crowd out its own feedback.
  uint32_t sender_ssrc = 0;
  if (!ReadRtcpSenderSsrc(data, &sender_ssrc) ||
      !remote_ssrcs_.MayPass(sender_ssrc) || !rtcp_attempts_.Take(now_ms)) {
    ++counters_.rtcp_packets_dropped;
    return false;
  }
  rtcp_buffer_.assign(data.begin(), data.end());
  if (!srtp_in_->UnprotectRtcp(&rtcp_buffer_)) {
    ++counters_.rtcp_packets_dropped;
    return false;
  }
  if (!remote_ssrcs_.TakeRtcp(now_ms)) {
    ++counters_.rtcp_packets_dropped;
    return true;
  }
  remote_ssrcs_.Learn(sender_ssrc);
  counters_.remote_ssrcs = static_cast<uint32_t>(remote_ssrcs_.learned_count());
  std::optional<RtcpFeedback> feedback = ParseRtcpCompound(rtcp_buffer_);
  if (!feedback)
    return true;
  for (const RtcpNack& nack : feedback->nacks) {
    ++counters_.nacks_received;
    if (SendStream* stream = FindStream(nack.media_ssrc))
      counters_.retransmitted_packets +=
          stream->rtp->Resend(nack.sequence_numbers, emit_rtp_);
  }
  counters_.plis_received += feedback->pli_media_ssrcs.size();
  counters_.firs_received += feedback->fir_media_ssrcs.size();
  // The stats tell of the feedback before its callbacks run.
  PublishStats();
  for (const std::vector<uint32_t>* ssrcs :
       {&feedback->pli_media_ssrcs, &feedback->fir_media_ssrcs}) {
    for (uint32_t ssrc : *ssrcs) {
      if (SendStream* stream = FindStream(ssrc))
        RequestKeyFrame(*stream, now_ms);
    }
  }
  if (!feedback->bye_ssrcs.empty())
    OnPeerGone("RTCP BYE");
  return true;
}

void TransportConnection::RequestKeyFrame(SendStream& stream, int64_t now_ms) {
  if (stream.last_key_frame_request_ms != 0 &&
      now_ms - stream.last_key_frame_request_ms < kKeyFrameRequestIntervalMs)
    return;
  stream.last_key_frame_request_ms = now_ms;
  if (!closed_ && callbacks_.on_key_frame_request)
    callbacks_.on_key_frame_request(stream.rtp->config().ssrc);
}

}  // namespace webrtc::internal
