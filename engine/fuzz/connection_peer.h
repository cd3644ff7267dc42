#pragma once

// The far end of one shared-transport connection for the connection fuzz
// target: UDP sockets on the loopback address of a private network, ICE
// checks signed with the right credentials, a DTLS client, SRTP with the keys
// that handshake gave, and just enough SCTP to bring the association up and
// send data, stream resets and any chunk on it. Used on one thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "p2p/base/stun_message.h"
#include "transport/dtls_transport.h"
#include "transport/srtp_session.h"
#include "transport/udp_address.h"

namespace fuzz {

// A non-blocking UDP socket on 127.0.0.1 (a free port); -1 on failure.
int BindLoopbackSocket();

class ConnectionPeer {
 public:
  static constexpr int kPorts = 3;
  static constexpr char kUfrag[] = "peer";
  static constexpr char kPwd[] = "peerpasswordpeerpassword";

  ConnectionPeer(webrtc::internal::UdpAddress server,
                 std::shared_ptr<const webrtc::internal::DtlsCertificate> certificate);
  ~ConnectionPeer();
  ConnectionPeer(const ConnectionPeer&) = delete;
  ConnectionPeer& operator=(const ConnectionPeer&) = delete;
  bool ok() const;

  // Forgets the last connection (DTLS, SRTP, SCTP) and what its sockets hold.
  void Reset();

  // A binding request as a controlling agent sends it; `valid` false signs it
  // with a wrong password.
  void SendCheck(int port, const std::string& server_ufrag,
                 const std::string& server_pwd, bool use_candidate, bool valid);
  void SendRaw(int port, std::span<const uint8_t> datagram);
  // DTLS and media leave from this port from now on.
  void UsePort(int port) { port_ = port % kPorts; }
  // Protected with the peer's keys, once DTLS is connected.
  void SendMedia(bool rtcp, std::span<const uint8_t> plain);
  void AdvanceDtlsClock();
  void CloseDtls();

  // SCTP over DTLS once the association is up (the server sent INIT).
  // flags: 0x01 begin, 0x02 end, 0x04 unordered (DATA chunk flags).
  void SendSctpData(uint16_t stream, uint8_t flags, uint32_t ppid,
                    std::span<const uint8_t> payload);
  void SendSctpReset(uint16_t stream);
  void SendSctpChunk(uint8_t type, uint8_t flags, std::span<const uint8_t> value);

  // Reads what arrived, answers it (binding requests, DTLS, SCTP); true when
  // the peer sent something back, so that the caller waits again.
  bool Receive();
  // Datagrams the peer sent since the last call.
  int TakeSentCount();

  // A binding request of a controlling agent, signed with `pwd`.
  static std::vector<uint8_t> BindingRequest(const std::string& username,
                                             const std::string& pwd,
                                             bool use_candidate,
                                             uint32_t transaction);

 private:
  void Send(int port, std::span<const uint8_t> datagram);
  void StartDtls();
  void HandleDatagram(int port, std::span<const uint8_t> datagram);
  void AnswerBindingRequest(int port, const cricket::internal::StunMessage& request);
  void HandleSctp(std::span<const uint8_t> packet);
  void AnswerInit(std::span<const uint8_t> chunk);
  void AnswerReconfig(std::span<const uint8_t> chunk);
  void SendSctp(uint8_t type, uint8_t flags, std::span<const uint8_t> value);

  const webrtc::internal::UdpAddress server_;
  const std::shared_ptr<const webrtc::internal::DtlsCertificate> certificate_;
  std::vector<int> fds_;
  int port_ = 0;
  uint32_t transaction_ = 0;
  int sent_ = 0;
  int64_t dtls_now_ms_ = 0;
  std::unique_ptr<webrtc::internal::DtlsTransport> dtls_;
  std::unique_ptr<webrtc::internal::SrtpSession> srtp_out_;
  // SCTP, as the server's INIT set it up.
  std::optional<uint32_t> server_tag_;
  uint32_t server_initial_tsn_ = 0;
  uint32_t next_tsn_ = 0;
  uint32_t next_reconfig_ = 0;
  uint32_t highest_received_tsn_ = 0;
  std::map<uint16_t, uint16_t> next_ssn_;
};

}  // namespace fuzz
