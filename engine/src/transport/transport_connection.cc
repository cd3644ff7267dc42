#include "transport/transport_connection.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "rtc_base/logging.h"
#include "rtp/rtcp_packets.h"
#include "transport/stun_error_limiter.h"
#include "transport/transport_hub.h"

namespace webrtc::internal {
namespace {

// A browser asks again after a lost key frame; the shared encoder coalesces
// too, so one request per stream in this window is plenty.
constexpr int64_t kKeyFrameRequestIntervalMs = 100;
// Room for one received RTCP packet: an Ethernet MTU and the SRTP overhead.
constexpr size_t kPacketBufferSize = 1500 + SrtpSession::kMaxOverhead;

int64_t UnixMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TransportConnection::TransportConnection(ConstructionKey,
                                         std::weak_ptr<TransportHub> hub,
                                         Config config,
                                         Callbacks callbacks)
    : hub_(std::move(hub)),
      config_(std::move(config)),
      callbacks_(std::move(callbacks)),
      agent_(config_.local_ice) {
  rtcp_buffer_.reserve(kPacketBufferSize);
  emit_rtp_ = [this](const RtpSendStream::PacketView& packet) {
    SendRtp(packet);
  };
}

TransportConnection::~TransportConnection() = default;

void TransportConnection::PostToLoop(
    std::function<void(TransportConnection&)> task) {
  std::shared_ptr<TransportHub> hub = hub_.lock();
  if (!hub)
    return;
  hub->loop().Post([weak = weak_from_this(), task = std::move(task)] {
    if (std::shared_ptr<TransportConnection> self = weak.lock())
      task(*self);
  });
}

void TransportConnection::AddSendStream(const SendStreamConfig& config) {
  PostToLoop([config](TransportConnection& self) {
    self.AddSendStreamOnLoop(config);
  });
}

void TransportConnection::Start() {
  // Registered before it returns, so that the peer's first check (sent as
  // soon as it has the answer) finds the connection. The tables keep the
  // connection alive from here until Close.
  std::shared_ptr<TransportHub> hub = hub_.lock();
  if (!hub)
    return;
  hub->BlockingCall([this] { StartOnLoop(); });
}

void TransportConnection::SendFrame(uint32_t ssrc,
                                    SharedRtpPayloads frame,
                                    uint32_t rtp_timestamp) {
  if (!frame || close_requested_.load(std::memory_order_relaxed))
    return;
  std::shared_ptr<TransportHub> hub = hub_.lock();
  if (!hub)
    return;
  // One task per frame and viewer: a single closure, no nested function.
  hub->loop().Post(
      [weak = weak_from_this(), ssrc, frame = std::move(frame), rtp_timestamp] {
        if (std::shared_ptr<TransportConnection> self = weak.lock())
          self->SendFrameOnLoop(ssrc, frame, rtp_timestamp);
      });
}

std::optional<uint16_t> TransportConnection::OpenDataChannel(
    const std::string& label,
    const DataChannelParameters& parameters) {
  if (!config_.data_channels || close_requested_.load())
    return std::nullopt;
  std::shared_ptr<TransportHub> hub = hub_.lock();
  if (!hub)
    return std::nullopt;
  std::optional<uint16_t> stream_id;
  hub->BlockingCall([this, &label, &parameters, &stream_id] {
    if (EnsureSctp())
      stream_id = sctp_->OpenChannel(label, parameters);
  });
  return stream_id;
}

void TransportConnection::SendData(uint16_t stream_id,
                                   bool binary,
                                   std::vector<uint8_t> data) {
  PostToLoop([stream_id, binary,
              data = std::move(data)](TransportConnection& self) {
    if (!self.closed_ && self.sctp_)
      self.sctp_->Send(stream_id, binary, data);
  });
}

void TransportConnection::CloseDataChannel(uint16_t stream_id) {
  PostToLoop([stream_id](TransportConnection& self) {
    if (!self.closed_ && self.sctp_)
      self.sctp_->CloseChannel(stream_id);
  });
}

void TransportConnection::DataMessageConsumed(size_t size) {
  PostToLoop([size](TransportConnection& self) {
    if (!self.closed_ && self.sctp_)
      self.sctp_->MessageConsumed(size);
  });
}

void TransportConnection::Close() {
  close_requested_.store(true);
  std::shared_ptr<TransportHub> hub = hub_.lock();
  if (hub) {
    // The loop runs one task at a time: once this one ran, no callback of
    // ours is running, and none starts (closed_ is checked first).
    hub->BlockingCall([this] { CloseOnLoop(); });
  }
  const std::lock_guard<std::mutex> lock(stats_mutex_);
  stats_.state = State::kClosed;
  stats_.ice_state = IceLiteAgent::State::kClosed;
}

TransportConnection::Stats TransportConnection::GetStats() const {
  const std::lock_guard<std::mutex> lock(stats_mutex_);
  return stats_;
}

void TransportConnection::StartOnLoop() {
  if (started_ || closed_)
    return;
  started_ = true;
  std::shared_ptr<TransportHub> hub = hub_.lock();
  if (!hub)
    return;
  hub_on_loop_ = hub.get();
  agent_.SetRemoteCredentials(config_.remote_ice_ufrag, config_.remote_ice_pwd);
  DtlsTransport::Callbacks dtls_callbacks;
  dtls_callbacks.send = [this](std::span<const uint8_t> datagram) {
    SendToPeer(datagram);
  };
  dtls_callbacks.on_connected = [this](const SrtpKeyingMaterial& keys) {
    OnDtlsConnected(keys);
  };
  dtls_callbacks.on_application_data = [this](std::span<const uint8_t> data) {
    if (!closed_ && sctp_)
      sctp_->HandlePacket(data);
  };
  dtls_callbacks.on_failed = [this](const std::string& reason) {
    OnDtlsFailed(reason);
  };
  dtls_callbacks.on_closed = [this] { OnPeerGone("DTLS close_notify"); };
  std::string error;
  dtls_ = DtlsTransport::Create(
      hub->certificate(), config_.dtls_role,
      config_.remote_fingerprint_algorithm, config_.remote_fingerprint,
      std::move(dtls_callbacks), &error);
  hub->Register(shared_from_this());
  if (!dtls_) {
    RTC_LOG(LS_ERROR) << "Connection " << local_ufrag()
                      << ": no DTLS transport: " << error;
    SetState(State::kFailed);
    return;
  }
  if (config_.data_channels)
    EnsureSctp();
  RTC_LOG(LS_INFO) << "Connection " << local_ufrag() << " started ("
                   << streams_.size() << " streams, DTLS "
                   << (config_.dtls_role == DtlsRole::kClient ? "client"
                                                              : "server")
                   << (config_.data_channels ? ", data channels)" : ")");
}

void TransportConnection::AddSendStreamOnLoop(const SendStreamConfig& config) {
  SendStream stream;
  stream.rtp = std::make_unique<RtpSendStream>(config.rtp);
  streams_.push_back(std::move(stream));
}

void TransportConnection::CountReceived(const UdpAddress& from,
                                        size_t bytes,
                                        int64_t now_ms) {
  counters_.bytes_received += bytes;
  ++counters_.packets_received;
  // Anyone can send a datagram from any other address of the peer's (a
  // check it signed, a replayed packet): only the pair that media goes to
  // keeps the peer alive.
  const std::optional<IceLiteAgent::SelectedPair> selected = agent_.selected();
  if (selected && selected->remote == from)
    counters_.last_packet_received_ms = now_ms;
}

void TransportConnection::HandleStun(const UdpSocketLoop::LocalSocket& socket,
                                     const UdpAddress& from,
                                     std::span<const uint8_t> data,
                                     int64_t now_ms) {
  if (closed_)
    return;
  // A check can be sent from any source address, so it proves nothing: the
  // address that another viewer's media goes to (a path its DTLS handshake
  // or our check proved) stays that viewer's, and a check under our ufrag
  // from there gets nothing. An address that only sent a check is taken by
  // the latest agent to validate it, so that nobody can reserve the
  // addresses of viewers to come.
  const TransportConnection* owner = hub_on_loop_->FindByAddress(from);
  if (owner && owner != this && owner->SendsMediaTo(from))
    return;
  std::optional<std::vector<uint8_t>> response =
      agent_.HandleStun(socket.id, from, data, now_ms);
  if (response && (!StunErrorLimiter::IsErrorResponse(*response) ||
                   hub_on_loop_->AllowErrorAnswer(from, now_ms))) {
    hub_on_loop_->loop().Send(socket.id, from, *response);
    counters_.bytes_sent += response->size();
    ++counters_.packets_sent;
  }
  if (agent_.IsValidatedAddress(from)) {
    CountReceived(from, data.size(), now_ms);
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

void TransportConnection::StartDtls(int64_t now_ms) {
  dtls_started_ = true;
  if (state_ == State::kNew)
    SetState(State::kConnecting);
  dtls_->Start(now_ms);
  ArmDtlsTimer(now_ms);
}

void TransportConnection::HandleDtls(const UdpAddress& from,
                                     std::span<const uint8_t> data,
                                     int64_t now_ms) {
  if (closed_ || !dtls_)
    return;
  CountReceived(from, data.size(), now_ms);
  // A peer that validated its address has a selected pair, so DTLS is
  // already started; a ClientHello racing the first check still finds it.
  if (!dtls_started_)
    StartDtls(now_ms);
  dtls_->HandleDatagram(data, now_ms);
  if (dtls_ && !closed_)
    ArmDtlsTimer(now_ms);
  PublishStats();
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
  dtls_->OnTimeout(now_ms);
  if (dtls_ && !closed_)
    ArmDtlsTimer(now_ms);
  PublishStats();
}

void TransportConnection::OnDtlsConnected(const SrtpKeyingMaterial& keys) {
  if (closed_)
    return;
  if (keys.local_key_and_salt.empty()) {
    // A peer without media sections negotiates no SRTP profile: data
    // channels only.
    RTC_LOG(LS_INFO) << "Connection " << local_ufrag()
                     << ": DTLS connected without SRTP";
    if (sctp_)
      sctp_->Start();
    SetState(State::kConnected);
    return;
  }
  std::string error;
  srtp_out_ = SrtpSession::Create(keys, SrtpSession::Direction::kOutbound,
                                  &error);
  if (srtp_out_)
    srtp_in_ = SrtpSession::Create(keys, SrtpSession::Direction::kInbound,
                                   &error);
  if (!srtp_out_ || !srtp_in_) {
    RTC_LOG(LS_ERROR) << "Connection " << local_ufrag()
                      << ": no SRTP session: " << error;
    srtp_out_.reset();
    srtp_in_.reset();
    SetState(State::kFailed);
    return;
  }
  RTC_LOG(LS_INFO) << "Connection " << local_ufrag() << ": DTLS connected";
  if (sctp_)
    sctp_->Start();
  SetState(State::kConnected);
}

void TransportConnection::OnDtlsFailed(const std::string& reason) {
  RTC_LOG(LS_WARNING) << "Connection " << local_ufrag()
                      << ": DTLS failed: " << reason;
  SetState(State::kFailed);
}

void TransportConnection::OnPeerGone(const char* why) {
  if (closed_ || peer_gone_)
    return;
  peer_gone_ = true;
  RTC_LOG(LS_INFO) << "Connection " << local_ufrag() << ": the peer left ("
                   << why << ")";
  if (callbacks_.on_peer_bye)
    callbacks_.on_peer_bye();
}

bool TransportConnection::EnsureSctp() {
  if (sctp_)
    return true;
  if (closed_ || !config_.data_channels)
    return false;
  std::shared_ptr<TransportHub> hub = hub_.lock();
  if (!hub)
    return false;
  hub_on_loop_ = hub.get();
  SctpAssociation::Callbacks callbacks;
  callbacks.send = [this](std::span<const uint8_t> packet) {
    if (dtls_ && dtls_->connected())
      dtls_->SendApplicationData(packet);
  };
  callbacks.on_ready = [this] {
    RTC_LOG(LS_INFO) << "Connection " << local_ufrag() << ": SCTP ready";
  };
  callbacks.on_remote_channel = [this](uint16_t stream_id,
                                       const std::string& label,
                                       const DataChannelParameters& params) {
    if (!closed_ && callbacks_.on_remote_channel)
      callbacks_.on_remote_channel(stream_id, label, params);
  };
  callbacks.on_channel_open = [this](uint16_t stream_id) {
    if (!closed_ && callbacks_.on_channel_open)
      callbacks_.on_channel_open(stream_id);
  };
  callbacks.on_message = [this](uint16_t stream_id, bool binary,
                                std::span<const uint8_t> data) {
    if (closed_ || !callbacks_.on_message) {
      sctp_->MessageConsumed(data.size());
      return;
    }
    callbacks_.on_message(stream_id, binary,
                          std::vector<uint8_t>(data.begin(), data.end()));
  };
  callbacks.on_channel_closed = [this](uint16_t stream_id) {
    if (!closed_ && callbacks_.on_channel_closed)
      callbacks_.on_channel_closed(stream_id);
  };
  callbacks.on_closed = [this](const std::string& reason) {
    RTC_LOG(LS_INFO) << "Connection " << local_ufrag()
                     << ": SCTP association ended: " << reason;
  };
  std::string error;
  sctp_ = SctpAssociation::Create(
      config_.dtls_role == DtlsRole::kClient, config_.local_sctp_port,
      config_.remote_sctp_port, config_.remote_max_message_size,
      std::move(callbacks), &error);
  if (!sctp_) {
    RTC_LOG(LS_ERROR) << "Connection " << local_ufrag()
                      << ": no SCTP association: " << error;
    return false;
  }
  hub->AssociationAdded();
  if (dtls_ && dtls_->connected())
    sctp_->Start();
  return true;
}

void TransportConnection::HandleRtpOrRtcp(const UdpAddress& from,
                                          std::span<const uint8_t> data,
                                          int64_t now_ms) {
  if (closed_)
    return;
  CountReceived(from, data.size(), now_ms);
  // The peer sends no media on this transport: only its RTCP matters.
  if (IsRtcpPacket(data) && srtp_in_)
    HandleRtcp(data, now_ms);
  PublishStats();
}

void TransportConnection::HandleRtcp(std::span<const uint8_t> data,
                                     int64_t now_ms) {
  // The SSRC and the rate are checked before the packet is unprotected: each
  // new SSRC would cost the SRTP session a stream of its own.
  uint32_t sender_ssrc = 0;
  if (!ReadRtcpSenderSsrc(data, &sender_ssrc) ||
      !remote_ssrcs_.MayPass(sender_ssrc) || !remote_ssrcs_.TakeRtcp(now_ms)) {
    ++counters_.rtcp_packets_dropped;
    return;
  }
  rtcp_buffer_.assign(data.begin(), data.end());
  if (!srtp_in_->UnprotectRtcp(&rtcp_buffer_))
    return;
  remote_ssrcs_.Learn(sender_ssrc);
  counters_.remote_ssrcs = static_cast<uint32_t>(remote_ssrcs_.learned_count());
  std::optional<RtcpFeedback> feedback = ParseRtcpCompound(rtcp_buffer_);
  if (!feedback)
    return;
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
}

void TransportConnection::RequestKeyFrame(SendStream& stream, int64_t now_ms) {
  if (stream.last_key_frame_request_ms != 0 &&
      now_ms - stream.last_key_frame_request_ms < kKeyFrameRequestIntervalMs)
    return;
  stream.last_key_frame_request_ms = now_ms;
  if (!closed_ && callbacks_.on_key_frame_request)
    callbacks_.on_key_frame_request(stream.rtp->config().ssrc);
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

void TransportConnection::SetState(State state) {
  if (state == state_ || state_ == State::kClosed)
    return;
  // Failure is final; so is being connected, except for failing.
  if (state_ == State::kFailed)
    return;
  state_ = state;
  counters_.state = state;
  PublishStats();
  if (!closed_ && callbacks_.on_state)
    callbacks_.on_state(state);
}

TransportConnection::SendStream* TransportConnection::FindStream(
    uint32_t ssrc) {
  for (SendStream& stream : streams_) {
    if (stream.rtp->config().ssrc == ssrc)
      return &stream;
  }
  return nullptr;
}

void TransportConnection::PublishStats() {
  const std::lock_guard<std::mutex> lock(stats_mutex_);
  if (stats_.state == State::kClosed)
    return;
  // Runs for every frame: the address texts are copied only when they
  // changed.
  if (addresses_changed_) {
    stats_.remote_address = counters_.remote_address;
    stats_.local_address = counters_.local_address;
    addresses_changed_ = false;
  }
  stats_.state = counters_.state;
  stats_.ice_state = counters_.ice_state;
  stats_.last_packet_received_ms = counters_.last_packet_received_ms;
  stats_.bytes_sent = counters_.bytes_sent;
  stats_.bytes_received = counters_.bytes_received;
  stats_.packets_sent = counters_.packets_sent;
  stats_.packets_received = counters_.packets_received;
  stats_.nacks_received = counters_.nacks_received;
  stats_.plis_received = counters_.plis_received;
  stats_.firs_received = counters_.firs_received;
  stats_.retransmitted_packets = counters_.retransmitted_packets;
  stats_.remote_ssrcs = counters_.remote_ssrcs;
  stats_.rtcp_packets_dropped = counters_.rtcp_packets_dropped;
}

void TransportConnection::CloseOnLoop() {
  if (closed_)
    return;
  closed_ = true;
  if (state_ == State::kConnected) {
    const int64_t now_us = UnixMicros();
    for (SendStream& stream : streams_)
      SendRtcp(stream.rtp->BuildBye(now_us));
  }
  if (sctp_)
    sctp_->Shutdown();
  if (dtls_)
    dtls_->Close();
  agent_.Close();
  RTC_LOG(LS_INFO) << "Connection " << local_ufrag() << " closed ("
                   << counters_.packets_sent << " datagrams, "
                   << counters_.bytes_sent << " bytes sent)";
  state_ = State::kClosed;
  counters_.state = State::kClosed;
  counters_.ice_state = IceLiteAgent::State::kClosed;
  PublishStats();
  if (!hub_on_loop_)
    return;
  for (Timer* timer : {&dtls_timer_, &check_timer_}) {
    if (timer->id)
      hub_on_loop_->loop().Cancel(*timer->id);
    timer->id.reset();
  }
  if (sctp_)
    hub_on_loop_->AssociationRemoved();
  // Close may run inside a callback of these objects: free them once the
  // current task is over, before this connection (members go in reverse
  // order). They deliver nothing after Close and Shutdown.
  struct Remains {
    std::shared_ptr<TransportConnection> owner;
    std::unique_ptr<SrtpSession> srtp_out;
    std::unique_ptr<SrtpSession> srtp_in;
    std::unique_ptr<DtlsTransport> dtls;
    std::unique_ptr<SctpAssociation> sctp;
  };
  auto remains = std::make_shared<Remains>(
      Remains{shared_from_this(), std::move(srtp_out_), std::move(srtp_in_),
              std::move(dtls_), std::move(sctp_)});
  hub_on_loop_->loop().Post([remains] {});
  // Last: the table may hold the last reference to this connection.
  hub_on_loop_->Unregister(this);
}

}  // namespace webrtc::internal
