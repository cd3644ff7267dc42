#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "transport/dtls_transport.h"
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
    int binding_responses = 0;
    int sender_reports = 0;
    int byes = 0;
    bool dtls_connected = false;
    bool dtls_closed = false;
  };

  // Binds a socket on `local_ip`; `server` is the transport's host
  // candidate; `server_fingerprint` its certificate's SHA-256 fingerprint.
  ScriptedPeer(const std::string& local_ip,
               const internal::UdpAddress& server,
               const std::string& server_fingerprint,
               internal::DtlsRole role = internal::DtlsRole::kClient);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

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
    int rtp_or_rtcp = 0;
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
  // waits for one.
  void StartDtls();
  // One protected compound RTCP packet.
  void SendRtcp(const std::vector<uint8_t>& plain);
  // The same protected packet from a socket the transport never validated.
  void SendRtcpFromStranger(const std::vector<uint8_t>& plain);
  // The same protected packet from a port of SendBindingRequestFromNewPort.
  void SendRtcpFromPort(size_t port, const std::vector<uint8_t>& plain);

  // The next `count` RTP packets are lost (dropped before SRTP).
  void LoseRtp(int count) { rtp_to_lose_ = count; }

  // Handles what arrives until `done` holds, at most 20 seconds.
  bool PumpUntil(const std::function<bool(const Received&)>& done);
  const Received& received() const { return received_; }

 private:
  void Handle(std::span<const uint8_t> datagram);
  // Reads one datagram of `port` (waiting at most `wait_ms`); false if none.
  bool HandlePortDatagram(size_t port, bool answer, int wait_ms);
  std::vector<uint8_t> BindingRequest(const std::string& server_ufrag,
                                      const std::string& server_pwd,
                                      bool use_candidate) const;
  void SendDatagram(int fd, std::span<const uint8_t> datagram);

  const std::string local_ip_;
  int fd_ = -1;
  int stranger_fd_ = -1;
  std::vector<int> extra_fds_;
  std::vector<PortTraffic> port_traffic_;
  internal::UdpAddress server_;
  std::string fingerprint_;
  std::unique_ptr<internal::DtlsTransport> dtls_;
  std::unique_ptr<internal::SrtpSession> srtp_out_;
  std::unique_ptr<internal::SrtpSession> srtp_in_;
  Received received_;
  int rtp_to_lose_ = 0;
};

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
