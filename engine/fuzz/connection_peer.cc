/*
 * Plays the far end of one connection against a server at a fixed address, reading and answering
 * on kPorts non-blocking loopback sockets. The caller sends binding requests; the first binding
 * response that comes back starts a DTLS client, whose datagrams leave from the port set by
 * UsePort. Once DTLS connects, its keys build the outbound SRTP session for SendMedia, and
 * decrypted application data is parsed as SCTP, where the server's INIT sets the tags and TSNs the
 * send methods need. Nothing moves unless Receive is called; Reset drops that per-connection
 * state.
 */
#include "connection_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "p2p/base/stun_message.h"
#include "fuzz_input.h"
#include "sctp_packet.h"
#include "transport/ice_lite_agent.h"

namespace fuzz {
namespace {

using cricket::internal::StunMessage;
using webrtc::internal::ClassifyDatagram;
using webrtc::internal::DatagramKind;
using webrtc::internal::DtlsRole;
using webrtc::internal::DtlsTransport;
using webrtc::internal::SrtpKeyingMaterial;
using webrtc::internal::SrtpSession;

// Tag, initial TSN and kStreams (as both stream counts) go into the INIT ACK; the initial TSN also
// seeds the RECONFIG request sequence.
constexpr uint32_t kPeerTag = 0x0a0b0c0d;
constexpr uint32_t kPeerInitialTsn = 1000;
constexpr uint16_t kStreams = 1024;
constexpr size_t kReceiveBuffer = 65536;
// SCTP chunk and parameter types (RFC 9260, RFC 6525, RFC 3758).
constexpr uint8_t kData = 0;
constexpr uint8_t kInit = 1;
constexpr uint8_t kInitAck = 2;
constexpr uint8_t kSack = 3;
constexpr uint8_t kCookieEcho = 10;
constexpr uint8_t kCookieAck = 11;
constexpr uint8_t kReconfig = 130;
constexpr uint8_t kForwardTsn = 192;
constexpr uint16_t kStateCookie = 7;
constexpr uint16_t kSupportedExtensions = 0x8008;
constexpr uint16_t kForwardTsnSupported = 0xc000;
constexpr uint16_t kOutgoingResetRequest = 13;
constexpr uint16_t kReconfigResponse = 16;

}  // namespace

int BindLoopbackSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

ConnectionPeer::ConnectionPeer(
    webrtc::internal::UdpAddress server,
    std::shared_ptr<const webrtc::internal::DtlsCertificate> certificate)
    : server_(std::move(server)), certificate_(std::move(certificate)) {
  // fds_ always holds kPorts entries, -1 for a socket that failed, which ok() reports.
  for (int i = 0; i < kPorts; ++i)
    fds_.push_back(BindLoopbackSocket());
}

ConnectionPeer::~ConnectionPeer() {
  for (const int fd : fds_) {
    if (fd >= 0)
      close(fd);
  }
}

bool ConnectionPeer::ok() const {
  for (const int fd : fds_) {
    if (fd < 0)
      return false;
  }
  return certificate_ != nullptr;
}

void ConnectionPeer::Reset() {
  dtls_.reset();
  srtp_out_.reset();
  server_tag_.reset();
  next_ssn_.clear();
  port_ = 0;
  // Each socket is read until recv fails, which on these non-blocking sockets means empty, so the
  // last connection's datagrams never reach the next one.
  uint8_t buffer[kReceiveBuffer];
  for (const int fd : fds_) {
    while (recv(fd, buffer, sizeof(buffer), 0) >= 0) {
    }
  }
}

std::vector<uint8_t> ConnectionPeer::BindingRequest(const std::string& username,
                                                    const std::string& pwd,
                                                    bool use_candidate,
                                                    uint32_t transaction) {
  StunMessage::TransactionId id{};
  // The ID holds the magic cookie then `transaction`, both big-endian: transaction 5 puts 00 00 00
  // 05 in bytes 4 to 7; the rest of id stays zero.
  const uint32_t words[2] = {cricket::internal::kStunMagicCookie, transaction};
  for (int i = 0; i < 8; ++i)
    id[i] = static_cast<uint8_t>(words[i / 4] >> (24 - 8 * (i % 4)));
  StunMessage request(cricket::internal::STUN_BINDING_REQUEST, id);
  request.AddByteString(cricket::internal::STUN_ATTR_USERNAME, username);
  request.AddUInt32(cricket::internal::STUN_ATTR_PRIORITY, 0x6e7f1eff);
  request.AddUInt64(cricket::internal::STUN_ATTR_ICE_CONTROLLING, 0x1234567890);
  if (use_candidate)
    request.AddAttribute(cricket::internal::STUN_ATTR_USE_CANDIDATE, {});
  return request.Write(AsBytes(pwd), /*fingerprint=*/true);
}

void ConnectionPeer::SendCheck(int port, const std::string& server_ufrag,
                               const std::string& server_pwd,
                               bool use_candidate, bool valid) {
  // The username is the receiver's ufrag, a colon and the sender's; each check takes a new
  // transaction number.
  Send(port, BindingRequest(server_ufrag + ":" + kUfrag,
                            valid ? server_pwd : std::string("wrong"),
                            use_candidate, ++transaction_));
}

void ConnectionPeer::SendRaw(int port, std::span<const uint8_t> datagram) {
  Send(port, datagram);
}

void ConnectionPeer::Send(int port, std::span<const uint8_t> datagram) {
  // Counted even if sendto fails, which is what Receive compares; port 4 sends from socket 4 %
  // kPorts = 1.
  ++sent_;
  sendto(fds_[static_cast<size_t>(port % kPorts)], datagram.data(),
         datagram.size(), 0, server_.sockaddr_ptr(), server_.sockaddr_length());
}

int ConnectionPeer::TakeSentCount() { return std::exchange(sent_, 0); }

void ConnectionPeer::StartDtls() {
  DtlsTransport::Callbacks callbacks;
  // port_ is read at each send, so a later UsePort moves DTLS to another socket mid-handshake.
  callbacks.send = [this](std::span<const uint8_t> datagram) {
    Send(port_, datagram);
  };
  callbacks.on_connected = [this](const SrtpKeyingMaterial& keys) {
    std::string error;
    if (!keys.local_key_and_salt.empty())
      srtp_out_ = SrtpSession::Create(keys, SrtpSession::Direction::kOutbound, &error);
  };
  callbacks.on_application_data = [this](std::span<const uint8_t> data) {
    HandleSctp(data);
  };
  std::string error;
  // The remote fingerprint argument is the peer's own certificate's, so the server is expected to
  // present that same certificate.
  dtls_ = DtlsTransport::Create(certificate_, DtlsRole::kClient, "sha-256",
                                certificate_->fingerprint(),
                                std::move(callbacks), &error);
  if (dtls_)
    dtls_->Start(dtls_now_ms_);
}

void ConnectionPeer::SendMedia(bool rtcp, std::span<const uint8_t> plain) {
  if (!srtp_out_)
    return;
  // A copy is protected; a packet that fails protection is not sent.
  std::vector<uint8_t> packet(plain.begin(), plain.end());
  if (rtcp ? srtp_out_->ProtectRtcp(&packet) : srtp_out_->ProtectRtp(&packet))
    Send(port_, packet);
}

void ConnectionPeer::AdvanceDtlsClock() {
  // One second per call; OnTimeout fires only when a timer is pending and due: a timeout at 1500
  // with the clock at 1000 fires on this call, at 2000.
  dtls_now_ms_ += 1000;
  if (dtls_ && dtls_->NextTimeoutMs() && *dtls_->NextTimeoutMs() <= dtls_now_ms_)
    dtls_->OnTimeout(dtls_now_ms_);
}

void ConnectionPeer::CloseDtls() {
  if (dtls_)
    dtls_->Close();
}

bool ConnectionPeer::Receive() {
  const int before = sent_;
  uint8_t buffer[kReceiveBuffer];
  for (int port = 0; port < kPorts; ++port) {
    ssize_t length;
    while ((length = recv(fds_[static_cast<size_t>(port)], buffer, sizeof(buffer), 0)) >= 0)
      HandleDatagram(port, std::span<const uint8_t>(buffer, static_cast<size_t>(length)));
  }
  return sent_ != before;
}

void ConnectionPeer::HandleDatagram(int port, std::span<const uint8_t> datagram) {
  // Requests are answered on the port they came in on; only the first binding response starts
  // DTLS.
  switch (ClassifyDatagram(datagram)) {
    case DatagramKind::kStun: {
      const auto parsed = cricket::internal::ParseStunMessage(datagram);
      if (!parsed.message)
        return;
      if (parsed.message->type() == cricket::internal::STUN_BINDING_REQUEST)
        AnswerBindingRequest(port, *parsed.message);
      else if (parsed.message->type() == cricket::internal::STUN_BINDING_RESPONSE && !dtls_)
        StartDtls();
      return;
    }
    case DatagramKind::kDtls:
      // Each DTLS datagram moves the clock on 1 ms first; DTLS arriving before the transport
      // exists is dropped.
      if (dtls_)
        dtls_->HandleDatagram(datagram, ++dtls_now_ms_);
      return;
    default:
      return;  // media and RTCP from the server: nothing to answer
  }
}

// The server's own checks (consent, a new address proving it receives).
void ConnectionPeer::AnswerBindingRequest(int port, const StunMessage& request) {
  // The response echoes the transaction ID, reports a fixed mapped address, not the real source,
  // and is signed with the peer's own password.
  StunMessage response(cricket::internal::STUN_BINDING_RESPONSE,
                       request.transaction_id());
  response.AddAddress(cricket::internal::STUN_ATTR_XOR_MAPPED_ADDRESS,
                      rtc::SocketAddress("127.0.0.1", 1));
  Send(port, response.Write(AsBytes(kPwd), /*fingerprint=*/true));
}

void ConnectionPeer::HandleSctp(std::span<const uint8_t> packet) {
  // Each chunk gives its length in bytes 2 and 3 and is padded to four bytes, so a 17-byte chunk
  // moves `at` by 20. A length under 4 or past the end stops parsing with no SACK.
  for (size_t at = kSctpCommonHeaderSize; at + 4 <= packet.size();) {
    const size_t length = static_cast<size_t>(packet[at + 2] << 8 | packet[at + 3]);
    if (length < 4 || at + length > packet.size())
      return;
    const std::span<const uint8_t> chunk = packet.subspan(at, length);
    switch (chunk[0]) {
      case kInit:
        AnswerInit(chunk);
        break;
      case kCookieEcho:
        SendSctp(kCookieAck, 0, {});
        break;
      case kReconfig:
        AnswerReconfig(chunk);
        break;
      case kData:
        if (chunk.size() >= 8)
          highest_received_tsn_ = std::max(highest_received_tsn_, ReadU32(chunk, 4));
        break;
      default:
        break;
    }
    at += (length + 3) & ~size_t{3};
  }
  // One SACK per packet that carried DATA, acknowledging the highest TSN seen as cumulative;
  // clearing it keeps DATA-less packets from sending one, and a TSN of 0 counts as none.
  if (server_tag_ && highest_received_tsn_) {
    std::vector<uint8_t> sack;
    AppendU32(sack, highest_received_tsn_);
    AppendU32(sack, 1 << 20);  // receive window
    AppendU32(sack, 0);        // no gaps, no duplicates
    SendSctp(kSack, 0, sack);
    highest_received_tsn_ = 0;
  }
}

void ConnectionPeer::AnswerInit(std::span<const uint8_t> chunk) {
  // Needs the initiate tag at offset 4 and initial TSN at offset 16; every INIT restarts the
  // peer's TSN and reconfig counters.
  if (chunk.size() < 20)
    return;
  server_tag_ = ReadU32(chunk, 4);
  server_initial_tsn_ = ReadU32(chunk, 16);
  next_tsn_ = kPeerInitialTsn;
  next_reconfig_ = kPeerInitialTsn;
  std::vector<uint8_t> value;
  AppendU32(value, kPeerTag);
  AppendU32(value, 1 << 20);  // receive window
  AppendU16(value, kStreams);
  AppendU16(value, kStreams);
  AppendU32(value, kPeerInitialTsn);
  static constexpr uint8_t kCookie[] = {'c', 'o', 'o', 'k', 'i', 'e', '!', '!'};
  // The cookie is fixed, and COOKIE ECHO is answered with COOKIE ACK without reading it.
  AppendTlv(value, kStateCookie, kCookie, /*chunk=*/false);
  static constexpr uint8_t kExtensions[] = {kReconfig, kForwardTsn};
  AppendTlv(value, kSupportedExtensions, kExtensions, false);
  AppendTlv(value, kForwardTsnSupported, {}, false);
  SendSctp(kInitAck, 0, value);
}

// Accepts each reset of the server's outgoing streams.
void ConnectionPeer::AnswerReconfig(std::span<const uint8_t> chunk) {
  // Parameters follow the 4-byte chunk header and need 8 bytes each; every outgoing reset request
  // gets its own RECONFIG echoing its request sequence.
  for (size_t at = 4; at + 8 <= chunk.size();) {
    const uint16_t type = static_cast<uint16_t>(chunk[at] << 8 | chunk[at + 1]);
    const size_t length = static_cast<size_t>(chunk[at + 2] << 8 | chunk[at + 3]);
    if (length < 4 || at + length > chunk.size())
      return;
    if (type == kOutgoingResetRequest) {
      std::vector<uint8_t> response;
      AppendU32(response, ReadU32(chunk, at + 4));
      AppendU32(response, 1);  // performed
      std::vector<uint8_t> value;
      AppendTlv(value, kReconfigResponse, response, false);
      SendSctp(kReconfig, 0, value);
    }
    at += (length + 3) & ~size_t{3};
  }
}

void ConnectionPeer::SendSctpData(uint16_t stream, uint8_t flags, uint32_t ppid,
                                  std::span<const uint8_t> payload) {
  std::vector<uint8_t> value;
  AppendU32(value, next_tsn_++);
  AppendU16(value, stream);
  // The stream sequence advances only after an ordered chunk with the end flag, so fragments of
  // one message share it and unordered chunks never use it up.
  uint16_t& ssn = next_ssn_[stream];
  AppendU16(value, ssn);
  if ((flags & 0x02) && !(flags & 0x04))
    ++ssn;
  AppendU32(value, ppid);
  value.insert(value.end(), payload.begin(), payload.end());
  // The chunk's flags: U (0x04), B (0x02), E (0x01).
  const uint8_t chunk_flags = static_cast<uint8_t>((flags & 0x04) | (flags & 0x01) << 1 |
                                                   (flags & 0x02) >> 1);
  // Begin and end swap bits: caller flags 0x01 become 0x02 and 0x02 become 0x01, so 0x03 stays
  // 0x03.
  SendSctp(kData, chunk_flags, value);
}

void ConnectionPeer::SendSctpReset(uint16_t stream) {
  std::vector<uint8_t> request;
  // The response sequence is one before the server's initial TSN; the last assigned TSN is the
  // last DATA chunk's, or one before kPeerInitialTsn if none was sent.
  AppendU32(request, next_reconfig_++);
  AppendU32(request, server_initial_tsn_ - 1);
  AppendU32(request, next_tsn_ - 1);
  AppendU16(request, stream);
  std::vector<uint8_t> value;
  AppendTlv(value, kOutgoingResetRequest, request, false);
  SendSctp(kReconfig, 0, value);
}

void ConnectionPeer::SendSctpChunk(uint8_t type, uint8_t flags,
                                   std::span<const uint8_t> value) {
  SendSctp(type, flags, value);
}

void ConnectionPeer::SendSctp(uint8_t type, uint8_t flags, std::span<const uint8_t> value) {
  // Dropped silently until an INIT has set the server's tag and DTLS is connected; the chunk then
  // goes out as one SCTP packet under that tag.
  if (!server_tag_ || !dtls_ || !dtls_->connected())
    return;
  dtls_->SendApplicationData(SctpPacket(*server_tag_, type, flags, value));
}

}  // namespace fuzz
