#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtp/rtp_packetizer.h"
#include "rtp/rtp_send_stream.h"
#include "transport/dtls_transport.h"
#include "transport/early_check_table.h"
#include "transport/ice_lite_agent.h"
#include "transport/remote_ssrc_gate.h"
#include "transport/sctp_association.h"
#include "transport/srtp_session.h"
#include "transport/token_bucket.h"
#include "transport/udp_socket_loop.h"

namespace webrtc::internal {

class SharedTransport;
class TransportHub;

// One viewer on the shared transport: its ICE-lite agent, DTLS association,
// SRTP sessions (with a gate on the peer's RTCP), SCTP association and
// outgoing RTP streams. Its state lives on the loop thread; the public
// methods may be called from any thread and post there (Start,
// OpenDataChannel and Close wait for the loop; never call them while the
// loop waits for you). Callbacks run on the loop thread and must only copy
// their arguments and post them on. Made by SharedTransport::CreateConnection;
// it has no thread or socket of its own.
class TransportConnection
    : public std::enable_shared_from_this<TransportConnection> {
 public:
  // ICE and DTLS together, as a peer connection reports them.
  enum class State { kNew, kConnecting, kConnected, kFailed, kClosed };

  struct Config {
    IceCredentials local_ice;  // the caller's, also written into the answer
    std::string remote_ice_ufrag;
    std::string remote_ice_pwd;
    DtlsRole dtls_role = DtlsRole::kServer;
    std::string remote_fingerprint_algorithm;
    std::string remote_fingerprint;
    bool data_channels = false;  // the answer accepted an m=application
    uint16_t local_sctp_port = 5000;
    uint16_t remote_sctp_port = 5000;
    size_t remote_max_message_size = 65536;
  };

  // SRTCP packets a second that the connection tries to authenticate, and
  // how many at once: each costs a MAC or an AEAD tag check, whether it
  // authenticates or not. Far above what a browser sends (its authentic RTCP
  // is held to RemoteSsrcGate::kMaxRtcpPerSecond), so that its own feedback
  // still gets through forgeries sent in its name at thousands a second.
  static constexpr int kMaxRtcpAttemptsPerSecond = 5000;
  static constexpr int kRtcpAttemptBurst = 1000;
  // A DTLS flight is sent again only while the address it goes to sent a
  // DTLS or an authenticated datagram (or first got a flight) within this
  // time: an address that another peer named in its check never answers.
  static constexpr int64_t kDtlsAnswerWindowMs = 3000;

  struct SendStreamConfig {
    RtpSendStream::Config rtp;  // ssrc, payload type, clock rate, cname, nack, rtx
  };

  struct Callbacks {
    std::function<void(IceLiteAgent::State state)> on_ice_state;
    std::function<void(State state)> on_state;
    // A PLI or FIR for this sending SSRC, at most one per stream in 100 ms.
    std::function<void(uint32_t ssrc)> on_key_frame_request;
    // The peer hung up: it sent RTCP BYE or DTLS close_notify.
    std::function<void()> on_peer_bye;
    // Data channels (see SctpAssociation::Callbacks).
    std::function<void(uint16_t stream_id,
                       const std::string& label,
                       const DataChannelParameters& parameters)>
        on_remote_channel;
    std::function<void(uint16_t stream_id)> on_channel_open;
    // The receiver reports each message consumed (DataMessageConsumed) once
    // it is handled: what it holds unconsumed is bounded (see
    // SctpAssociation::kMaxUnconsumedBytes), beyond which the peer waits.
    std::function<void(uint16_t stream_id,
                       bool binary,
                       std::vector<uint8_t> data)>
        on_message;
    std::function<void(uint16_t stream_id)> on_channel_closed;
  };

  struct Stats {
    State state = State::kNew;
    IceLiteAgent::State ice_state = IceLiteAgent::State::kNew;
    std::optional<std::string> remote_address;  // of the selected pair
    std::optional<std::string> local_address;
    // From the selected pair (rtc::TimeMillis), 0 before.
    int64_t last_packet_received_ms = 0;
    uint64_t bytes_sent = 0;
    uint64_t bytes_received = 0;
    uint64_t packets_sent = 0;
    uint64_t packets_received = 0;
    uint32_t nacks_received = 0;
    uint32_t plis_received = 0;
    uint32_t firs_received = 0;
    uint32_t retransmitted_packets = 0;
    // The peer's SSRCs its RTCP is accepted under, and the RTCP packets
    // dropped: of other SSRCs, over the bound on attempts, failing
    // authentication, or authentic but over the rate (see RemoteSsrcGate).
    uint32_t remote_ssrcs = 0;
    uint64_t rtcp_packets_dropped = 0;
  };

  // Before Start: an outgoing stream (one per sending media section).
  void AddSendStream(const SendStreamConfig& config);
  // Registers the connection with the transport: requests naming its ufrag
  // reach it once Start returns.
  void Start();

  // Any thread. The payloads of one frame (packetized once for all the
  // connections that send it) for the stream of this SSRC, with its RTP
  // timestamp in the stream's clock. Dropped until DTLS is connected.
  void SendFrame(uint32_t ssrc,
                 SharedRtpPayloads frame,
                 uint32_t rtp_timestamp);

  // Any thread. Data channels; ids are SCTP stream ids.
  std::optional<uint16_t> OpenDataChannel(
      const std::string& label,
      const DataChannelParameters& parameters);
  void SendData(uint16_t stream_id, bool binary, std::vector<uint8_t> data);
  void CloseDataChannel(uint16_t stream_id);
  // A message of `size` bytes from on_message is handled.
  void DataMessageConsumed(size_t size);

  // Any thread: RTCP BYE on every stream, close_notify, SCTP abort; no
  // callback runs once Close returns. A started connection stays in the
  // transport's tables (and alive) until it is closed.
  void Close();

  Stats GetStats() const;  // any thread

  // Only SharedTransport makes connections.
  class ConstructionKey {
    friend class SharedTransport;
    ConstructionKey() = default;
  };
  TransportConnection(ConstructionKey,
                      std::weak_ptr<TransportHub> hub,
                      Config config,
                      Callbacks callbacks);
  ~TransportConnection();
  TransportConnection(const TransportConnection&) = delete;
  TransportConnection& operator=(const TransportConnection&) = delete;

 private:
  friend class TransportHub;
  struct SendStream {
    std::unique_ptr<RtpSendStream> rtp;
    int64_t last_key_frame_request_ms = 0;  // of the last one passed on
  };
  // A timer of the loop kept at one due time (see ArmTimer).
  struct Timer {
    std::optional<UdpSocketLoop::TimerId> id;
    int64_t due_ms = 0;
  };

  const std::string& local_ufrag() const { return config_.local_ice.ufrag; }
  // Runs `task` on the loop thread, with this connection alive, unless the
  // transport is gone.
  void PostToLoop(std::function<void(TransportConnection&)> task);

  // The rest runs on the loop thread.

  // Start and close, the outcome of DTLS, SCTP, state and stats.
  void StartOnLoop();
  void AddSendStreamOnLoop(const SendStreamConfig& config);
  void OnDtlsConnected(const SrtpKeyingMaterial& keys);
  void OnDtlsFailed(const std::string& reason);
  void OnPeerGone(const char* why);
  bool EnsureSctp();
  void SetState(State state);
  SendStream* FindStream(uint32_t ssrc);
  void PublishStats();
  void CloseOnLoop();  // also from TransportHub::CloseAll

  // The receive path: datagrams the transport demultiplexed to this
  // connection. A check kept from before the connection started is handled
  // again without `answer` (it was answered then).
  void HandleStun(const UdpSocketLoop::LocalSocket& socket,
                  const UdpAddress& from,
                  std::span<const uint8_t> data,
                  int64_t now_ms,
                  bool answer = true);
  // What the peer sent before the connection started (our offer's checks
  // and the DTLS that followed), as if it came now.
  void AdoptEarlyChecks(const EarlyCheckTable::Early& early);
  void HandleDtls(const UdpAddress& from,
                  std::span<const uint8_t> data,
                  int64_t now_ms);
  void HandleRtpOrRtcp(const UdpAddress& from,
                       std::span<const uint8_t> data,
                       int64_t now_ms);
  // Whether this connection's media goes to `address`.
  bool SendsMediaTo(const UdpAddress& address) const;
  void CountReceived(size_t bytes);
  // A datagram from `from` authenticated: only such datagrams, from the
  // selected pair, tell that the peer is there.
  void HeardFromPeer(const UdpAddress& from, int64_t now_ms);
  // Whether `address` stays this connection's whatever checks of others
  // come from there: its media goes there, or its DTLS handshake runs with
  // it (for kHandshakeHoldMs at most).
  bool HoldsAddress(const UdpAddress& address, int64_t now_ms) const;
  // DTLS from `from`: when it is the selected pair's first, the handshake
  // runs with that address from now on.
  void NoteHandshakePeer(const UdpAddress& from, int64_t now_ms);
  // Follows the agent's state and selected pair; starts DTLS once a pair is
  // selected.
  void AfterIceActivity(int64_t now_ms);
  // Tells the transport of the addresses the agent no longer validates.
  void UnmapForgottenAddresses();
  // Whether the packet authenticated.
  bool HandleRtcp(std::span<const uint8_t> data, int64_t now_ms);
  void RequestKeyFrame(SendStream& stream, int64_t now_ms);

  // The send path and the timers that drive it.
  // The transport's tick, about once a second: ICE consent, sender reports.
  void OnTick(int64_t now_ms);
  // Sends the agent's due binding requests (path validation) and waits for
  // the next.
  void SendDueChecks(int64_t now_ms);
  void OnCheckTimer();
  void StartDtls(int64_t now_ms);
  // Keeps `timer` at `due` (none for nullopt), running `fire`.
  void ArmTimer(Timer& timer,
                std::optional<int64_t> due,
                int64_t now_ms,
                void (TransportConnection::*fire)());
  void ArmDtlsTimer(int64_t now_ms);
  void OnDtlsTimer();
  // Whether a flight may go again to the selected pair (kDtlsAnswerWindowMs).
  bool DtlsPeerAnsweredLately(int64_t now_ms);
  // A DTLS or an authenticated datagram came from `from`: flights that
  // stopped there may go again.
  void NoteDtlsAnswer(const UdpAddress& from, int64_t now_ms);
  void SendFrameOnLoop(uint32_t ssrc,
                       const SharedRtpPayloads& frame,
                       uint32_t rtp_timestamp);
  void SendRtp(const RtpSendStream::PacketView& packet);
  void SendRtcp(const std::vector<uint8_t>& packet);
  // Joins `head` and `rest`, protects them as RTP or RTCP and queues them in
  // the socket's send batch.
  void SendProtected(std::span<const uint8_t> head,
                     std::span<const uint8_t> rest,
                     bool rtcp);
  // A datagram as it is (DTLS) to the selected pair.
  void SendToPeer(std::span<const uint8_t> datagram);
  // The wall clock the RTP streams are given (their sender reports map it).
  static int64_t UnixMicros();

  const std::weak_ptr<TransportHub> hub_;
  const Config config_;
  const Callbacks callbacks_;
  std::atomic<bool> close_requested_{false};  // by Close, read on any thread

  // Loop thread only.
  TransportHub* hub_on_loop_ = nullptr;  // set on the loop while hub_ lives
  bool started_ = false;
  bool closed_ = false;
  bool peer_gone_ = false;
  State state_ = State::kNew;
  // ICE.
  // How long a DTLS handshake under way keeps its address from other
  // connections' checks: a handshake takes a few round trips, and this
  // covers the loss of our first flight twice (resent after 1 s, then 2 s).
  // Bounded, since a stranger who forges a check and a ClientHello from a
  // viewer's address before the viewer comes holds it as long.
  static constexpr int64_t kHandshakeHoldMs = 5'000;
  IceLiteAgent agent_;
  IceLiteAgent::State ice_state_ = IceLiteAgent::State::kNew;
  std::optional<IceLiteAgent::SelectedPair> selected_;
  UdpAddress published_remote_;  // the selected remote last put in the stats
  Timer check_timer_;
  // DTLS, then SRTP with the gate on the peer's RTCP, and SCTP over DTLS.
  std::unique_ptr<DtlsTransport> dtls_;
  bool dtls_started_ = false;
  // The selected address DTLS first came from, and when.
  UdpAddress handshake_peer_;
  int64_t handshake_since_ms_ = 0;
  Timer dtls_timer_;
  // The last DTLS or authenticated datagram from the address flights go to
  // (or the first flight there).
  struct DtlsAnswer {
    UdpAddress address;
    int64_t ms = 0;
  };
  DtlsAnswer dtls_answer_;
  std::unique_ptr<SrtpSession> srtp_out_;
  std::unique_ptr<SrtpSession> srtp_in_;
  RemoteSsrcGate remote_ssrcs_;
  TokenBucket rtcp_attempts_{kRtcpAttemptBurst, kMaxRtcpAttemptsPerSecond};
  std::vector<uint8_t> rtcp_buffer_;  // a received RTCP packet, unprotected
  std::unique_ptr<SctpAssociation> sctp_;
  // RTP.
  std::vector<SendStream> streams_;
  RtpSendStream::Emit emit_rtp_;  // SendRtp, made once for every packet
  // Counters of the loop thread, published to stats_ once per task (the
  // address texts only when addresses_changed_).
  Stats counters_;
  bool addresses_changed_ = false;

  mutable std::mutex stats_mutex_;
  Stats stats_;  // under stats_mutex_
};

}  // namespace webrtc::internal

// The transport that makes connections, for callers of this header.
#include "transport/shared_transport.h"  // IWYU pragma: export
