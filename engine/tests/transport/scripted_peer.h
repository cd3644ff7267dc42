#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "p2p/base/stun_message.h"
#include "transport/dtls_certificate.h"
#include "transport/dtls_transport.h"
#include "transport/ice_lite_agent.h"
#include "transport/shared_transport.h"
#include "transport/srtp_session.h"
#include "transport/transport_connection.h"
#include "transport/udp_address.h"

namespace webrtc::test {

// A browser-like peer of the shared transport, scripted step by step from
// the test thread: a UDP socket, binding requests as a controlling ICE agent
// sends them, a DTLS client, SRTP both ways and hand-made RTCP. It records
// what the transport sends it.
class ScriptedPeer {
 public:
  struct Received {
    std::vector<uint16_t> rtp_sequence_numbers;
    std::vector<uint16_t> lost_sequence_numbers;  // see LoseRtp
    uint32_t media_ssrc = 0;  // of the last RTP packet received
    int binding_responses = 0;
    int binding_requests_answered = 0;  // a full ICE agent's checks
    int dtls_datagrams = 0;
    int sender_reports = 0;
    int byes = 0;
    bool dtls_connected = false;
    bool dtls_closed = false;
    std::string dtls_failure;
  };

  // Binds a socket on `local_ip`; `server` is the transport's host
  // candidate; `server_fingerprint` its certificate's SHA-256 fingerprint.
  // The peer's certificate is made here unless given (for an offer written
  // before the server's answer names its own).
  ScriptedPeer(const std::string& local_ip,
               const internal::UdpAddress& server,
               const std::string& server_fingerprint,
               internal::DtlsRole role = internal::DtlsRole::kClient,
               std::shared_ptr<const internal::DtlsCertificate> certificate =
                   nullptr);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // The peer's own socket's address.
  internal::UdpAddress LocalAddress() const;

  static constexpr char kUfrag[] = "peer";
  static constexpr char kPwd[] = "peer-password-24-chars!!";
  const std::string& fingerprint() const { return fingerprint_; }
  // What a connection to this peer is configured with, `our_role` in DTLS.
  internal::TransportConnection::Config ConnectionConfig(
      const internal::IceCredentials& local_ice,
      internal::DtlsRole our_role) const;

  // A binding request to the connection with these credentials.
  void SendBindingRequest(const std::string& server_ufrag,
                          const std::string& server_pwd,
                          bool use_candidate);
  // The same request from a socket of its own, a new port of the peer's;
  // returns the port's index for SendRtcpFromPort and PumpPortUntil.
  size_t SendBindingRequestFromNewPort(const std::string& server_ufrag,
                                       const std::string& server_pwd,
                                       bool use_candidate = false);
  internal::UdpAddress PortAddress(size_t port) const;

  // What the transport sent to a port of SendBindingRequestFromNewPort.
  struct PortTraffic {
    int binding_requests = 0;  // with our credentials, as ICE sends them
    int other_stun = 0;
    int rtp_or_rtcp = 0;  // anything but STUN
    int dtls = 0;         // of which DTLS, first and last seen at (ms)
    int64_t first_dtls_ms = 0;
    int64_t last_dtls_ms = 0;
  };
  // Handles what arrives at `port` until `done` holds, at most 20 seconds;
  // with `answer`, binding requests get a success response as a browser
  // sends it.
  bool PumpPortUntil(size_t port,
                     bool answer,
                     const std::function<bool(const PortTraffic&)>& done);
  // Handles what already arrived at `port`.
  const PortTraffic& DrainPort(size_t port, bool answer);
  // Starts the DTLS handshake: a client sends its ClientHello, a server
  // waits for one. A flight is sent again `first_resend_ms` after it went
  // unanswered, then after twice as long each time.
  void StartDtls(
      int first_resend_ms =
          internal::DtlsTransport::kDefaultInitialRetransmissionTimeoutMs);
  // One protected compound RTCP packet.
  void SendRtcp(const std::vector<uint8_t>& plain);
  // The packet as SendRtcp would send it (empty before DTLS is up): each
  // call protects it under the next SRTCP index.
  std::vector<uint8_t> ProtectRtcp(const std::vector<uint8_t>& plain);
  // A datagram as it is, from the peer's socket (forged in its name, as
  // anyone may send it) or from a port of SendBindingRequestFromNewPort.
  void SendRaw(std::span<const uint8_t> datagram);
  void SendRawFromPort(size_t port, std::span<const uint8_t> datagram);
  // `count` receiver reports, each under a new sender SSRC from
  // `first_ssrc` on, protected by a session of their own that goes with
  // them (the peer's own sessions keep no stream of theirs).
  void SendReportsOfNewSsrcs(uint32_t first_ssrc, int count);
  // A datagram as it is (a forgery, say) from the peer's socket.
  void SendAsIs(std::span<const uint8_t> datagram);
  // The same protected packet from a socket the transport never validated.
  void SendRtcpFromStranger(const std::vector<uint8_t>& plain);
  // The same protected packet from a port of SendBindingRequestFromNewPort.
  void SendRtcpFromPort(size_t port, const std::vector<uint8_t>& plain);

  // The next `count` RTP packets are lost (dropped before SRTP).
  void LoseRtp(int count) { rtp_to_lose_ = count; }

  // Once DTLS is up: what the transport sends as application data (SCTP
  // packets) goes to `handler`; SendApplicationData sends some.
  void set_on_application_data(
      std::function<void(std::span<const uint8_t>)> handler) {
    on_application_data_ = std::move(handler);
  }
  void SendApplicationData(std::span<const uint8_t> data);
  // PumpUntil checks `done` at least this often (for timers of the caller's);
  // by default only after a datagram or a DTLS timer.
  void set_poll_interval_ms(int64_t interval_ms) {
    poll_interval_ms_ = interval_ms;
  }

  // Drops what already arrived at the peer's socket, unread (lost on the
  // way); returns how many datagrams.
  int DiscardArrived();

  // Handles what arrives until `done` holds, at most 20 seconds.
  bool PumpUntil(const std::function<bool(const Received&)>& done);
  const Received& received() const { return received_; }

 private:
  void Handle(std::span<const uint8_t> datagram,
              const internal::UdpAddress& from);
  // Reads one datagram of `port` (waiting at most `wait_ms`); false if none.
  bool HandlePortDatagram(size_t port, bool answer, int wait_ms);
  std::vector<uint8_t> BindingRequest(const std::string& server_ufrag,
                                      const std::string& server_pwd,
                                      bool use_candidate) const;
  void SendDatagram(int fd, std::span<const uint8_t> datagram);
  void SendDatagramTo(const internal::UdpAddress& to,
                      std::span<const uint8_t> datagram);
  // Answers a check of a full ICE agent on the server's side, which may come
  // from any of its candidates.
  void AnswerBindingRequest(const cricket::internal::StunMessage& request,
                            const internal::UdpAddress& from);

  const std::string local_ip_;
  int fd_ = -1;
  int stranger_fd_ = -1;
  std::vector<int> extra_fds_;
  std::vector<PortTraffic> port_traffic_;
  internal::UdpAddress server_;
  // Where the peer's socket sends: the server's address DTLS last came from (a
  // full agent may pick a pair of another of its candidates).
  internal::UdpAddress media_destination_;
  std::string fingerprint_;
  std::unique_ptr<internal::DtlsTransport> dtls_;
  std::unique_ptr<internal::SrtpSession> srtp_out_;
  std::unique_ptr<internal::SrtpSession> srtp_in_;
  internal::SrtpKeyingMaterial keys_;
  Received received_;
  int rtp_to_lose_ = 0;
  std::function<void(std::span<const uint8_t>)> on_application_data_;
  int64_t poll_interval_ms_ = 0;
};

// The address of a UDP IPv4 host candidate, from its attribute's value or a
// whole candidate line ("candidate:1 1 UDP 2015363327 198.18.0.1 43210 typ
// host", with or without "a="); nothing for any other candidate.
std::optional<internal::UdpAddress> UdpHostCandidate(const std::string& text);
// A UDP socket bound to `ip` on an ephemeral port; -1 on failure.
int BindUdpSocket(const std::string& ip);
// A shared transport with one socket on `ip`; null (and `error`) on failure.
std::unique_ptr<internal::SharedTransport> LoopbackTransport(
    const std::string& ip,
    std::string* error);

// Hand-made RTCP from a receiver (RFC 3550, RFC 4585, RFC 5104).
namespace rtcp {
std::vector<uint8_t> ReceiverReport(uint32_t sender_ssrc);
std::vector<uint8_t> Pli(uint32_t sender_ssrc, uint32_t media_ssrc);
std::vector<uint8_t> Fir(uint32_t sender_ssrc, uint32_t media_ssrc);
// Generic NACK of `first` and the following packets flagged in `bitmask`.
std::vector<uint8_t> Nack(uint32_t sender_ssrc,
                          uint32_t media_ssrc,
                          uint16_t first,
                          uint16_t bitmask);
std::vector<uint8_t> Bye(uint32_t ssrc);
std::vector<uint8_t> Compound(
    std::initializer_list<std::vector<uint8_t>> packets);
}  // namespace rtcp

}  // namespace webrtc::test
