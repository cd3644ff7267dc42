#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtp/rtp_send_stream.h"
#include "transport/dtls_transport.h"
#include "transport/ice_lite_agent.h"
#include "transport/sctp_association.h"

namespace webrtc::internal {

class SharedTransport;

// One viewer on the shared transport: its ICE-lite agent, DTLS association,
// SRTP sessions, SCTP association and outgoing RTP streams. Its state lives on
// the loop thread; the public methods may be called from any thread and post
// there. Callbacks run on the loop thread and must only copy their arguments
// and post them on.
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

  struct SendStreamConfig {
    RtpSendStream::Config rtp;  // ssrc, payload type, clock rate, cname, nack, rtx
    std::string codec_name;     // for the packetizer: "VP8", "H264", "opus"...
  };

  struct Callbacks {
    std::function<void(IceLiteAgent::State state)> on_ice_state;
    std::function<void(State state)> on_state;
    // A PLI or FIR for this sending SSRC.
    std::function<void(uint32_t ssrc)> on_key_frame_request;
    // The peer sent RTCP BYE: it hung up.
    std::function<void()> on_peer_bye;
    // Data channels (see SctpAssociation::Callbacks).
    std::function<void(uint16_t stream_id,
                       const std::string& label,
                       const DataChannelParameters& parameters)>
        on_remote_channel;
    std::function<void(uint16_t stream_id)> on_channel_open;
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
    int64_t last_packet_received_ms = 0;  // rtc::TimeMillis, 0 before
    uint64_t bytes_sent = 0;
    uint64_t bytes_received = 0;
    uint64_t packets_sent = 0;
    uint64_t packets_received = 0;
    uint32_t nacks_received = 0;
    uint32_t plis_received = 0;
    uint32_t firs_received = 0;
    uint32_t retransmitted_packets = 0;
  };

  // Before Start: an outgoing stream (one per sending media section).
  void AddSendStream(const SendStreamConfig& config);
  // Registers the connection with the transport: requests naming its ufrag
  // reach it from now on.
  void Start();

  // Any thread. One encoded frame (an Annex B access unit, a VP8/VP9 frame,
  // an Opus packet) for the stream of this SSRC, with its RTP timestamp in
  // the stream's clock. Dropped until DTLS is connected.
  void SendFrame(uint32_t ssrc,
                 std::shared_ptr<const std::vector<uint8_t>> frame,
                 bool key_frame,
                 uint32_t rtp_timestamp);

  // Any thread. Data channels; ids are SCTP stream ids.
  std::optional<uint16_t> OpenDataChannel(
      const std::string& label,
      const DataChannelParameters& parameters);
  void SendData(uint16_t stream_id, bool binary, std::vector<uint8_t> data);
  void CloseDataChannel(uint16_t stream_id);

  // Any thread: RTCP BYE on every stream, close_notify, SCTP abort; no
  // callback runs once Close returns.
  void Close();

  Stats GetStats() const;  // any thread
};

// The process's shared transport: the loop, its sockets, the DTLS certificate
// and the table that finds the connection of each datagram.
class SharedTransport {
 public:
  struct Config {
    std::vector<std::string> addresses;  // IP literals to bind
    int min_port = 0;
    int max_port = 65535;
  };
  static std::unique_ptr<SharedTransport> Create(const Config& config,
                                                 std::string* error);
  ~SharedTransport();

  std::shared_ptr<const DtlsCertificate> certificate() const;
  // The bound sockets, for the host candidates of answers.
  std::vector<UdpAddress> local_addresses() const;

  std::shared_ptr<TransportConnection> CreateConnection(
      TransportConnection::Config config,
      TransportConnection::Callbacks callbacks);
};

}  // namespace webrtc::internal
