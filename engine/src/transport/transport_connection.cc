/*
 * Ties one peer's ICE-lite agent, DTLS transport, SRTP sessions and optional SCTP association to
 * the hub's event loop. Public calls from other threads either post a task holding only a weak
 * reference to the connection or wait on the loop through BlockingCall, and the work then happens
 * in the loop-side methods. Start registers the connection with the hub and creates DTLS; a DTLS
 * success creates both SRTP sessions and starts SCTP; Close runs CloseOnLoop, which sends BYEs,
 * shuts everything down and frees it after the current task. Counters are copied into stats_ under
 * stats_mutex_ by PublishStats, which is what GetStats reads.
 */
#include "transport/transport_connection.h"

#include <optional>
#include <utility>

#include "rtc_base/logging.h"
#include "transport/transport_hub.h"

// A connection's public calls, its start and close, the DTLS and SCTP
// outcomes, its state and its stats. The receive path is in
// transport_connection_receive.cc, the send path and the timers in
// transport_connection_send.cc.

namespace webrtc::internal {
namespace {

// Room for one received RTCP packet: an Ethernet MTU and the SRTP overhead.
constexpr size_t kPacketBufferSize = 1500 + SrtpSession::kMaxOverhead;

}  // namespace

TransportConnection::TransportConnection(ConstructionKey,
                                         std::weak_ptr<TransportHub> hub,
                                         Config config,
                                         Callbacks callbacks)
    : hub_(std::move(hub)),
      config_(std::move(config)),
      callbacks_(std::move(callbacks)),
      agent_(config_.local_ice) {
  // The RTCP buffer is reserved once up front; emit_rtp_ forwards each packet a send stream emits
  // to SendRtp.
  rtcp_buffer_.reserve(kPacketBufferSize);
  emit_rtp_ = [this](const RtpSendStream::PacketView& packet) {
    SendRtp(packet);
  };
}

TransportConnection::~TransportConnection() = default;

// Tasks hold only a weak reference: one that runs after the last owner let go does nothing, and
// with the hub gone the task is dropped without running.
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
  // The config is copied into the task, so the caller's may go at once; the stream exists only
  // when the loop gets to it.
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
  // close_requested_ is set by Close before it waits on the loop, so frames sent from then on are
  // dropped on the caller's thread without a post.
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
  // Yields nullopt when data channels are off, a close is under way, the hub is gone, SCTP cannot
  // be made, or OpenChannel yields none.
  if (!config_.data_channels || close_requested_.load())
    return std::nullopt;
  std::shared_ptr<TransportHub> hub = hub_.lock();
  if (!hub)
    return std::nullopt;
  std::optional<uint16_t> stream_id;
  // Capturing locals by reference works because BlockingCall returns only after the task ran.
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
    // closed_ is checked when the task runs, since Close may come between the post and the run.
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
  // Set before waiting on the loop, so calls on other threads that check it stop early.
  close_requested_.store(true);
  std::shared_ptr<TransportHub> hub = hub_.lock();
  if (hub) {
    // The loop runs one task at a time: once this one ran, no callback of
    // ours is running, and none starts (closed_ is checked first).
    hub->BlockingCall([this] { CloseOnLoop(); });
  }
  // The stats read closed even when the hub is already gone and CloseOnLoop never ran;
  // PublishStats leaves them alone from here on.
  const std::lock_guard<std::mutex> lock(stats_mutex_);
  stats_.state = State::kClosed;
  stats_.ice_state = IceLiteAgent::State::kClosed;
}

TransportConnection::Stats TransportConnection::GetStats() const {
  const std::lock_guard<std::mutex> lock(stats_mutex_);
  return stats_;
}

void TransportConnection::StartOnLoop() {
  // A second Start, or one after Close, does nothing.
  if (started_ || closed_)
    return;
  started_ = true;
  std::shared_ptr<TransportHub> hub = hub_.lock();
  if (!hub)
    return;
  hub_on_loop_ = hub.get();
  agent_.SetRemoteCredentials(config_.remote_ice_ufrag, config_.remote_ice_pwd);
  DtlsTransport::Callbacks dtls_callbacks;
  // Every DTLS callback captures this; CloseOnLoop lets the DTLS transport outlive Close only
  // together with a reference to this connection.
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
  // Registration comes before the DTLS check, so a failed start still leaves the connection in the
  // hub until CloseOnLoop unregisters it.
  hub->Register(shared_from_this());
  const std::optional<EarlyCheckTable::Early> early =
      hub->TakeEarlyChecks(local_ufrag());
  // On this failure the early checks taken above are dropped with the rest of the start.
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
  // Adopted last, once DTLS and SCTP exist, since early DTLS datagrams go straight to HandleDtls.
  if (early)
    AdoptEarlyChecks(*early);
}

void TransportConnection::AdoptEarlyChecks(
    const EarlyCheckTable::Early& early) {
  if (!early.checks.empty()) {
    RTC_LOG(LS_INFO) << "Connection " << local_ufrag() << ": "
                     << early.checks.size()
                     << " sources checked before the answer";
  }
  const int64_t now_ms = hub_on_loop_->loop().batch_time_ms();
  // The checks go through the agent as new ones would (it now knows the
  // peer's ufrag, and the addresses of other viewers stay theirs); the
  // peer already has their answers.
  for (const EarlyCheckTable::Datagram& check : early.checks) {
    for (const UdpSocketLoop::LocalSocket& socket :
         hub_on_loop_->loop().sockets()) {
      // Each check is matched by id to the socket it came in on; a check whose socket is no longer
      // among the loop's sockets is dropped.
      if (socket.id == check.socket_id)
        HandleStun(socket, check.from, check.bytes, now_ms, /*answer=*/false);
    }
  }
  for (const EarlyCheckTable::Datagram& datagram : early.dtls) {
    // A DTLS datagram is handled only if an adopted check bound its source to this connection, and
    // only while not closed, which handling an earlier datagram may have caused.
    if (!closed_ && hub_on_loop_->FindByAddress(datagram.from) == this)
      HandleDtls(datagram.from, datagram.bytes, now_ms);
  }
}

void TransportConnection::AddSendStreamOnLoop(const SendStreamConfig& config) {
  SendStream stream;
  stream.rtp = std::make_unique<RtpSendStream>(config.rtp);
  streams_.push_back(std::move(stream));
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
  // The inbound session is made only if the outbound one was, so `error` holds the text of
  // whichever failed.
  if (srtp_out_)
    srtp_in_ = SrtpSession::Create(keys, SrtpSession::Direction::kInbound,
                                   &error);
  if (!srtp_out_ || !srtp_in_) {
    RTC_LOG(LS_ERROR) << "Connection " << local_ufrag()
                      << ": no SRTP session: " << error;
    // Both are dropped so the connection never holds one direction without the other.
    srtp_out_.reset();
    srtp_in_.reset();
    SetState(State::kFailed);
    return;
  }
  RTC_LOG(LS_INFO) << "Connection " << local_ufrag() << ": DTLS connected";
  // SCTP starts only after SRTP is ready; an association made later starts itself in EnsureSctp.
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
  // Makes on_peer_bye fire at most once per connection.
  peer_gone_ = true;
  RTC_LOG(LS_INFO) << "Connection " << local_ufrag() << ": the peer left ("
                   << why << ")";
  if (callbacks_.on_peer_bye)
    callbacks_.on_peer_bye();
}

bool TransportConnection::EnsureSctp() {
  // Returns the existing association if there is one; otherwise makes one unless closed, disabled
  // or without a hub.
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
    // SCTP packets before the DTLS handshake completes are dropped, not queued.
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
    // A message nobody will take is counted as consumed at once, as DataMessageConsumed would do
    // for a delivered one.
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
  // Counted at the hub; CloseOnLoop makes the matching AssociationRemoved.
  hub->AssociationAdded();
  // An association made after DTLS connected starts here; one made before is started by
  // OnDtlsConnected.
  if (dtls_ && dtls_->connected())
    sctp_->Start();
  return true;
}

void TransportConnection::SetState(State state) {
  // kClosed and kFailed are final here; any other state can be left for a different one. Example:
  // kConnected then kFailed is taken, kFailed then kConnected is ignored.
  if (state == state_ || state_ == State::kClosed)
    return;
  // Failure is final; so is being connected, except for failing.
  if (state_ == State::kFailed)
    return;
  state_ = state;
  counters_.state = state;
  PublishStats();
  // No state callback after Close, though the counters still change.
  if (!closed_ && callbacks_.on_state)
    callbacks_.on_state(state);
}

TransportConnection::SendStream* TransportConnection::FindStream(
    uint32_t ssrc) {
  // Linear search by SSRC; null when no send stream has it.
  for (SendStream& stream : streams_) {
    if (stream.rtp->config().ssrc == ssrc)
      return &stream;
  }
  return nullptr;
}

void TransportConnection::PublishStats() {
  const std::lock_guard<std::mutex> lock(stats_mutex_);
  // Once Close marked the stats closed no publish overwrites them, so a late update cannot bring
  // back an earlier state.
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
  // BYEs go out only from a connected connection, and before SCTP and DTLS are shut down.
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
  // hub_on_loop_ is set before any Register or AssociationAdded, so when it is null there is
  // nothing to undo at the hub.
  if (!hub_on_loop_)
    return;
  for (Timer* timer : {&dtls_timer_, &check_timer_}) {
    if (timer->id)
      hub_on_loop_->loop().Cancel(*timer->id);
    // Ids are cleared whether or not a timer was armed, so no stale id remains.
    timer->id.reset();
  }
  if (sctp_)
    hub_on_loop_->AssociationRemoved();
  // Close may run inside a callback of these objects: free them once the
  // current task is over, before this connection (members go in reverse
  // order). They deliver nothing after Close and Shutdown.
  struct Remains {
    // Members are destroyed in reverse order: SCTP, DTLS, then the SRTP sessions, and the owner
    // reference last, so this connection, which their callbacks capture, outlives them all.
    std::shared_ptr<TransportConnection> owner;
    std::unique_ptr<SrtpSession> srtp_out;
    std::unique_ptr<SrtpSession> srtp_in;
    std::unique_ptr<DtlsTransport> dtls;
    std::unique_ptr<SctpAssociation> sctp;
  };
  auto remains = std::make_shared<Remains>(
      Remains{shared_from_this(), std::move(srtp_out_), std::move(srtp_in_),
              std::move(dtls_), std::move(sctp_)});
  // The empty task only holds `remains`, which goes when the task is freed after the current one
  // ends.
  hub_on_loop_->loop().Post([remains] {});
  // Last: the table may hold the last reference to this connection.
  hub_on_loop_->Unregister(this);
}

}  // namespace webrtc::internal
