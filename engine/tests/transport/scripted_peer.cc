/*
 * Plays the remote end of a connection from plain UDP sockets on the caller's thread: it sends ICE
 * binding requests signed with the other side's password, answers those addressed to itself, runs
 * a DTLS handshake through DtlsTransport and, once connected, protects and unprotects SRTP with
 * keys from that handshake. Nothing runs in the background: PumpUntil reads the main socket and
 * fires DTLS timers, and the handlers only count what they saw in received_, which the caller's
 * predicate inspects. Extra sockets opened per port keep their own PortTraffic and are read by
 * PumpPortUntil or DrainPort. Free helpers build RTCP packets and parse host candidates.
 */
#include "transport/scripted_peer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <sstream>

#include "p2p/base/stun_message.h"
#include "rtc_base/socket_address.h"
#include "rtc_base/time_utils.h"
#include "transport/ice_lite_agent.h"

namespace webrtc::test {
namespace {

namespace stun = cricket::internal;
using internal::DatagramKind;

// Longest time any pump loop waits for its predicate before returning false.
constexpr int64_t kPumpLimitMs = 20'000;

void PutUint32(std::vector<uint8_t>* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(static_cast<uint8_t>(value >> shift));
}

// The common header: version 2, `count` (RC, SC or FMT), type, and the
// length in 32-bit words minus one of a packet of `size` bytes.
std::vector<uint8_t> Header(uint8_t count, uint8_t type, size_t size) {
  // Length in 32-bit words minus one, so an 8-byte receiver report gets 1 and a 20-byte FIR gets
  // 4; size is expected to be a multiple of four.
  const uint16_t words = static_cast<uint16_t>(size / 4 - 1);
  return {static_cast<uint8_t>(0x80 | count), type,
          static_cast<uint8_t>(words >> 8), static_cast<uint8_t>(words)};
}

}  // namespace

// Port 0 lets the kernel choose; the result is -1 when binding fails and negative when no socket
// could be made.
int BindUdpSocket(const std::string& ip) {
  const std::optional<internal::UdpAddress> address =
      internal::UdpAddress::FromIpAndPort(ip, 0);
  const int fd = socket(address->family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 &&
      bind(fd, address->sockaddr_ptr(), address->sockaddr_length()) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::unique_ptr<internal::SharedTransport> LoopbackTransport(
    const std::string& ip,
    std::string* error) {
  internal::SharedTransport::Config config;
  config.addresses = {ip};
  return internal::SharedTransport::Create(config, error);
}

ScriptedPeer::ScriptedPeer(const std::string& local_ip,
                           const internal::UdpAddress& server,
                           const std::string& server_fingerprint,
                           internal::DtlsRole role,
                           std::shared_ptr<const internal::DtlsCertificate>
                               certificate)
    : local_ip_(local_ip),
      fd_(BindUdpSocket(local_ip)),
      stranger_fd_(BindUdpSocket(local_ip)),
      server_(server),
      media_destination_(server) {
  // Without a certificate from the caller one is generated; its fingerprint is what
  // ConnectionConfig hands the other side.
  if (!certificate)
    certificate = internal::DtlsCertificate::Generate();
  fingerprint_ = certificate->fingerprint();
  internal::DtlsTransport::Callbacks callbacks;
  // DTLS records leave from the main socket, so they go to media_destination_, which follows the
  // source of the latest DTLS datagram.
  callbacks.send = [this](std::span<const uint8_t> datagram) {
    SendDatagram(fd_, datagram);
  };
  // Both SRTP directions come from the same keying material; until this runs srtp_out_ and
  // srtp_in_ are null and the SRTP send and receive paths do nothing.
  callbacks.on_connected = [this](const internal::SrtpKeyingMaterial& keys) {
    std::string error;
    keys_ = keys;
    srtp_out_ = internal::SrtpSession::Create(
        keys, internal::SrtpSession::Direction::kOutbound, &error);
    srtp_in_ = internal::SrtpSession::Create(
        keys, internal::SrtpSession::Direction::kInbound, &error);
    received_.dtls_connected = true;
  };
  callbacks.on_closed = [this] { received_.dtls_closed = true; };
  callbacks.on_application_data = [this](std::span<const uint8_t> data) {
    if (on_application_data_)
      on_application_data_(data);
  };
  callbacks.on_failed = [this](const std::string& reason) {
    received_.dtls_failure = reason;
  };
  std::string error;
  dtls_ = internal::DtlsTransport::Create(
      certificate, role, "sha-256", server_fingerprint,
      std::move(callbacks), &error);
}

ScriptedPeer::~ScriptedPeer() {
  dtls_.reset();
  if (fd_ >= 0)
    close(fd_);
  if (stranger_fd_ >= 0)
    close(stranger_fd_);
  for (const int fd : extra_fds_)
    close(fd);
}

// Configures an engine connection to talk to this peer: it expects this peer's kUfrag, kPwd and
// certificate fingerprint and takes our_role in DTLS.
internal::TransportConnection::Config ScriptedPeer::ConnectionConfig(
    const internal::IceCredentials& local_ice,
    internal::DtlsRole our_role) const {
  internal::TransportConnection::Config config;
  config.local_ice = local_ice;
  config.remote_ice_ufrag = kUfrag;
  config.remote_ice_pwd = kPwd;
  config.dtls_role = our_role;
  config.remote_fingerprint_algorithm = "sha-256";
  config.remote_fingerprint = fingerprint_;
  return config;
}

void ScriptedPeer::SendBindingRequest(const std::string& server_ufrag,
                                      const std::string& server_pwd,
                                      bool use_candidate) {
  SendDatagram(fd_, BindingRequest(server_ufrag, server_pwd, use_candidate));
}

size_t ScriptedPeer::SendBindingRequestFromNewPort(
    const std::string& server_ufrag,
    const std::string& server_pwd,
    bool use_candidate) {
  // extra_fds_ and port_traffic_ grow together, so the returned index addresses both; this
  // socket's datagrams go to server_.
  extra_fds_.push_back(BindUdpSocket(local_ip_));
  port_traffic_.emplace_back();
  SendDatagram(extra_fds_.back(),
               BindingRequest(server_ufrag, server_pwd, use_candidate));
  return extra_fds_.size() - 1;
}

namespace {

internal::UdpAddress SocketAddress(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  // If getsockname or the conversion fails, a default UdpAddress is returned.
  getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  return internal::UdpAddress::FromSockaddr(
             reinterpret_cast<const sockaddr*>(&storage), length)
      .value_or(internal::UdpAddress());
}

}  // namespace

internal::UdpAddress ScriptedPeer::PortAddress(size_t port) const {
  return SocketAddress(extra_fds_.at(port));
}

internal::UdpAddress ScriptedPeer::LocalAddress() const {
  return SocketAddress(fd_);
}

bool ScriptedPeer::PumpPortUntil(
    size_t port,
    bool answer,
    const std::function<bool(const PortTraffic&)>& done) {
  // Each read waits at most until the deadline, so a quiet port ends the loop after kPumpLimitMs.
  const int64_t give_up_ms = rtc::TimeMillis() + kPumpLimitMs;
  while (!done(port_traffic_.at(port))) {
    const int64_t now_ms = rtc::TimeMillis();
    if (now_ms >= give_up_ms)
      return false;
    HandlePortDatagram(port, answer, static_cast<int>(give_up_ms - now_ms));
  }
  return true;
}

const ScriptedPeer::PortTraffic& ScriptedPeer::DrainPort(size_t port,
                                                         bool answer) {
  // A zero wait returns false as soon as nothing is queued, so only datagrams that already arrived
  // are handled.
  while (HandlePortDatagram(port, answer, 0)) {
  }
  return port_traffic_.at(port);
}

bool ScriptedPeer::HandlePortDatagram(size_t port, bool answer, int wait_ms) {
  const int fd = extra_fds_.at(port);
  pollfd poll_fd{fd, POLLIN, 0};
  if (poll(&poll_fd, 1, wait_ms) <= 0)
    return false;
  std::array<uint8_t, 2048> buffer;
  const ssize_t size = recv(fd, buffer.data(), buffer.size(), 0);
  if (size <= 0)
    return false;
  const std::span<const uint8_t> datagram(buffer.data(),
                                          static_cast<size_t>(size));
  PortTraffic& traffic = port_traffic_[port];
  const DatagramKind kind = internal::ClassifyDatagram(datagram);
  // The count and the times of the first and latest DTLS datagram on this port.
  if (kind == DatagramKind::kDtls) {
    traffic.last_dtls_ms = rtc::TimeMillis();
    if (traffic.dtls++ == 0)
      traffic.first_dtls_ms = traffic.last_dtls_ms;
  }
  // Every datagram that is not STUN, DTLS included, is counted here too.
  if (kind != DatagramKind::kStun) {
    ++traffic.rtp_or_rtcp;
    return true;
  }
  // RFC 8445 section 7.3: a request to us names "<our ufrag>:<theirs>" and
  // is signed with our password.
  const stun::StunParseResult parsed = stun::ParseStunMessage(datagram);
  const std::string_view username =
      parsed.message ? parsed.message->GetByteString(stun::STUN_ATTR_USERNAME)
                           .value_or("")
                     : "";
  // The integrity key is kPwd without its terminating null.
  const std::span<const uint8_t> pwd(reinterpret_cast<const uint8_t*>(kPwd),
                                     sizeof(kPwd) - 1);
  // A datagram failing any of these checks is only counted as other STUN and never answered.
  if (!parsed.message ||
      parsed.message->type() != stun::STUN_BINDING_REQUEST ||
      !username.starts_with(std::string(kUfrag) + ":") ||
      !parsed.message->has_fingerprint() ||
      !stun::VerifyMessageIntegrity(datagram, *parsed.message, pwd)) {
    ++traffic.other_stun;
    return true;
  }
  ++traffic.binding_requests;
  if (answer) {
    stun::StunMessage response(stun::STUN_BINDING_RESPONSE,
                               parsed.message->transaction_id());
    // The mapped address is this port's own address, not the request's source, and the reply goes
    // to server_ because this is not the main socket.
    response.AddAddress(stun::STUN_ATTR_XOR_MAPPED_ADDRESS,
                        rtc::SocketAddress(local_ip_, PortAddress(port).port()));
    SendDatagram(fd, response.Write(pwd, /*fingerprint=*/true));
  }
  return true;
}

std::vector<uint8_t> ScriptedPeer::BindingRequest(
    const std::string& server_ufrag,
    const std::string& server_pwd,
    bool use_candidate) const {
  // The last transaction id byte counts up across all peers, wrapping after 256, so consecutive
  // requests are distinct transactions.
  static uint8_t counter = 0;
  stun::StunMessage request(
      stun::STUN_BINDING_REQUEST,
      {0x21, 0x12, 0xa4, 0x42, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, ++counter});
  // An outgoing check names the receiver's ufrag first and ours second, and is signed with the
  // receiver's password.
  request.AddByteString(stun::STUN_ATTR_USERNAME,
                        server_ufrag + ":" + std::string(kUfrag));
  request.AddUInt32(stun::STUN_ATTR_PRIORITY, 0x6e0001ff);
  // Marks this peer as the controlling agent, so its USE-CANDIDATE flag nominates the pair.
  request.AddUInt64(stun::STUN_ATTR_ICE_CONTROLLING, 0x0123456789abcdefULL);
  if (use_candidate)
    request.AddAttribute(stun::STUN_ATTR_USE_CANDIDATE, {});
  return request.Write(
      std::span(reinterpret_cast<const uint8_t*>(server_pwd.data()),
                server_pwd.size()),
      /*fingerprint=*/true);
}

void ScriptedPeer::StartDtls(int first_resend_ms) {
  dtls_->set_initial_retransmission_timeout_ms(first_resend_ms);
  dtls_->Start(rtc::TimeMillis());
}

void ScriptedPeer::SendRtcp(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> packet = plain;
  // Room for the SRTCP trailer lets ProtectRtcp grow the packet in place; without an outbound
  // session, or if protection fails, nothing is sent.
  packet.reserve(plain.size() + internal::SrtpSession::kMaxOverhead);
  if (srtp_out_ && srtp_out_->ProtectRtcp(&packet))
    SendDatagram(fd_, packet);
}

std::vector<uint8_t> ScriptedPeer::ProtectRtcp(
    const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> packet = plain;
  packet.reserve(plain.size() + internal::SrtpSession::kMaxOverhead);
  // An empty result means there is no outbound session yet or protection failed.
  if (!srtp_out_ || !srtp_out_->ProtectRtcp(&packet))
    return {};
  return packet;
}

void ScriptedPeer::SendRaw(std::span<const uint8_t> datagram) {
  SendDatagram(fd_, datagram);
}

void ScriptedPeer::SendRawFromPort(size_t port,
                                   std::span<const uint8_t> datagram) {
  if (port < extra_fds_.size())
    SendDatagram(extra_fds_[port], datagram);
}

void ScriptedPeer::SendReportsOfNewSsrcs(uint32_t first_ssrc, int count) {
  std::string error;
  // A separate session built from the saved keys, so srtp_out_ is left as it was.
  std::unique_ptr<internal::SrtpSession> session =
      internal::SrtpSession::Create(
          keys_, internal::SrtpSession::Direction::kOutbound, &error);
  if (!session)
    return;
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> packet =
        rtcp::ReceiverReport(first_ssrc + static_cast<uint32_t>(i));
    if (session->ProtectRtcp(&packet))
      SendDatagram(fd_, packet);
  }
}

void ScriptedPeer::SendAsIs(std::span<const uint8_t> datagram) {
  SendDatagram(fd_, datagram);
}

void ScriptedPeer::SendRtcpFromStranger(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> packet = plain;
  packet.reserve(plain.size() + internal::SrtpSession::kMaxOverhead);
  // Protected like SendRtcp, but sent from the second socket, so it reaches server_ from an
  // address that sent no ICE checks.
  if (srtp_out_ && srtp_out_->ProtectRtcp(&packet))
    SendDatagram(stranger_fd_, packet);
}

void ScriptedPeer::SendRtcpFromPort(size_t port,
                                    const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> packet = plain;
  packet.reserve(plain.size() + internal::SrtpSession::kMaxOverhead);
  if (port < extra_fds_.size() && srtp_out_ && srtp_out_->ProtectRtcp(&packet))
    SendDatagram(extra_fds_[port], packet);
}

void ScriptedPeer::SendApplicationData(std::span<const uint8_t> data) {
  dtls_->SendApplicationData(data);
}

int ScriptedPeer::DiscardArrived() {
  std::array<uint8_t, 2048> buffer;
  int discarded = 0;
  // Non-blocking reads until the socket is empty, when recv returns -1; the count of dropped
  // datagrams is returned.
  while (recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT) >= 0)
    ++discarded;
  return discarded;
}

bool ScriptedPeer::PumpUntil(
    const std::function<bool(const Received&)>& done) {
  const int64_t give_up_ms = rtc::TimeMillis() + kPumpLimitMs;
  std::array<uint8_t, 2048> buffer;
  while (!done(received_)) {
    const int64_t now_ms = rtc::TimeMillis();
    if (now_ms >= give_up_ms)
      return false;
    // Waits until the earliest of the deadline, the next DTLS timer and the poll interval, e.g. 2
    // ms while PipelinePeer's callback must keep running, so done is rechecked often.
    int64_t wait_ms = give_up_ms - now_ms;
    if (std::optional<int64_t> due = dtls_->NextTimeoutMs())
      wait_ms = std::clamp<int64_t>(*due - now_ms, 0, wait_ms);
    if (poll_interval_ms_ > 0)
      wait_ms = std::min(wait_ms, poll_interval_ms_);
    pollfd poll_fd{fd_, POLLIN, 0};
    // On a timeout or poll error the DTLS transport gets its timer call and the predicate is
    // checked again.
    if (poll(&poll_fd, 1, static_cast<int>(wait_ms)) <= 0) {
      dtls_->OnTimeout(rtc::TimeMillis());
      continue;
    }
    sockaddr_storage source{};
    socklen_t source_length = sizeof(source);
    const ssize_t size =
        recvfrom(fd_, buffer.data(), buffer.size(), 0,
                 reinterpret_cast<sockaddr*>(&source), &source_length);
    const std::optional<internal::UdpAddress> from =
        internal::UdpAddress::FromSockaddr(
            reinterpret_cast<const sockaddr*>(&source), source_length);
    // Datagrams whose size or source cannot be read are dropped.
    if (size > 0 && from)
      Handle(std::span(buffer.data(), static_cast<size_t>(size)), *from);
  }
  return true;
}

void ScriptedPeer::Handle(std::span<const uint8_t> datagram,
                          const internal::UdpAddress& from) {
  switch (internal::ClassifyDatagram(datagram)) {
    case DatagramKind::kStun: {
      stun::StunParseResult parsed = stun::ParseStunMessage(datagram);
      // Responses are counted without checking their integrity or transaction id.
      if (parsed.message &&
          parsed.message->type() == stun::STUN_BINDING_RESPONSE)
        ++received_.binding_responses;
      if (parsed.message &&
          parsed.message->type() == stun::STUN_BINDING_REQUEST)
        AnswerBindingRequest(*parsed.message, from);
      return;
    }
    case DatagramKind::kDtls:
      ++received_.dtls_datagrams;
      // From now on DTLS and SRTP from the main socket go back to wherever DTLS last came from.
      media_destination_ = from;
      dtls_->HandleDatagram(datagram, rtc::TimeMillis());
      return;
    case DatagramKind::kRtpOrRtcp: {
      if (!srtp_in_)
        return;
      std::vector<uint8_t> packet(datagram.begin(), datagram.end());
      // A second byte in 192..223 falls in the RTCP packet-type range, which tells RTCP from RTP
      // when both share one port.
      const bool rtcp = packet.size() >= 8 && packet[1] >= 192 &&
                        packet[1] <= 223;
      if (rtcp) {
        if (!srtp_in_->UnprotectRtcp(&packet))
          return;
        // Walk the compound packet for SR (200) and BYE (203).
        for (size_t offset = 0; offset + 4 <= packet.size();) {
          const uint8_t type = packet[offset + 1];
          received_.sender_reports += type == 200;
          received_.byes += type == 203;
          // Each sub-packet's length field is its size in words minus one, so a receiver report
          // with length 1 moves the offset by 8.
          offset += 4 * (1 + ((packet[offset + 2] << 8) | packet[offset + 3]));
        }
      } else if (rtp_to_lose_ > 0) {
        --rtp_to_lose_;
        received_.lost_sequence_numbers.push_back(
            static_cast<uint16_t>((packet[2] << 8) | packet[3]));
      } else if (srtp_in_->UnprotectRtp(&packet)) {
        received_.rtp_sequence_numbers.push_back(
            static_cast<uint16_t>((packet[2] << 8) | packet[3]));
        // SSRC of the latest decrypted RTP packet, from header bytes 8 to 11.
        received_.media_ssrc = static_cast<uint32_t>(packet[8]) << 24 |
                               static_cast<uint32_t>(packet[9]) << 16 |
                               static_cast<uint32_t>(packet[10]) << 8 |
                               packet[11];
      }
      return;
    }
    case DatagramKind::kOther:
      return;
  }
}

void ScriptedPeer::AnswerBindingRequest(const stun::StunMessage& request,
                                        const internal::UdpAddress& from) {
  // Replies to the request's source with that same source as mapped address, signed with kPwd; the
  // request's own credentials are not checked here.
  stun::StunMessage response(stun::STUN_BINDING_RESPONSE,
                             request.transaction_id());
  response.AddAddress(stun::STUN_ATTR_XOR_MAPPED_ADDRESS,
                      rtc::SocketAddress(from.ip(), from.port()));
  const std::string_view pwd(kPwd);
  SendDatagramTo(from, response.Write(
                        std::span(reinterpret_cast<const uint8_t*>(pwd.data()),
                                  pwd.size()),
                        /*fingerprint=*/true));
  ++received_.binding_requests_answered;
}

void ScriptedPeer::SendDatagram(int fd, std::span<const uint8_t> datagram) {
  // The main socket sends to media_destination_; every other socket, the stranger and the extra
  // ports, sends to server_.
  const internal::UdpAddress& to = fd == fd_ ? media_destination_ : server_;
  sendto(fd, datagram.data(), datagram.size(), 0, to.sockaddr_ptr(),
         to.sockaddr_length());
}

void ScriptedPeer::SendDatagramTo(const internal::UdpAddress& to,
                                  std::span<const uint8_t> datagram) {
  // Always from the main socket, to the address given.
  sendto(fd_, datagram.data(), datagram.size(), 0, to.sockaddr_ptr(),
         to.sockaddr_length());
}

std::optional<internal::UdpAddress> UdpHostCandidate(const std::string& text) {
  const size_t colon = text.find("candidate:");
  std::istringstream fields(
      text.substr(colon == std::string::npos ? 0 : colon + 10));
  std::string foundation, component, transport, priority, ip, type;
  int port = 0;
  fields >> foundation >> component >> transport >> priority >> ip >> port >>
      type >> type;
  // Accepts UDP host candidates only, without a colon in the address, so no IPv6; missing fields
  // leave strings empty and are rejected here too.
  if ((transport != "UDP" && transport != "udp") || type != "host" ||
      ip.find(':') != std::string::npos) {
    return std::nullopt;
  }
  return internal::UdpAddress::FromIpAndPort(ip, static_cast<uint16_t>(port));
}

namespace rtcp {

std::vector<uint8_t> ReceiverReport(uint32_t sender_ssrc) {
  std::vector<uint8_t> packet = Header(0, 201, 8);
  PutUint32(&packet, sender_ssrc);
  return packet;
}

std::vector<uint8_t> Pli(uint32_t sender_ssrc, uint32_t media_ssrc) {
  // PLI is FMT 1 of payload-specific feedback 206, carrying sender and media SSRC.
  std::vector<uint8_t> packet = Header(1, 206, 12);
  PutUint32(&packet, sender_ssrc);
  PutUint32(&packet, media_ssrc);
  return packet;
}

std::vector<uint8_t> Fir(uint32_t sender_ssrc, uint32_t media_ssrc) {
  // FIR is FMT 4 of 206; its FCI entry holds the target SSRC and then a sequence-number byte
  // followed by reserved bytes.
  std::vector<uint8_t> packet = Header(4, 206, 20);
  PutUint32(&packet, sender_ssrc);
  PutUint32(&packet, 0);  // the media source is in the FCI
  PutUint32(&packet, media_ssrc);
  PutUint32(&packet, 0x01000000);  // sequence number 1
  return packet;
}

std::vector<uint8_t> Nack(uint32_t sender_ssrc,
                          uint32_t media_ssrc,
                          uint16_t first,
                          uint16_t bitmask) {
  // Generic NACK, FMT 1 of transport feedback 205: the FCI packs the first lost sequence number
  // above a bitmask of the following 16.
  std::vector<uint8_t> packet = Header(1, 205, 16);
  PutUint32(&packet, sender_ssrc);
  PutUint32(&packet, media_ssrc);
  PutUint32(&packet, (static_cast<uint32_t>(first) << 16) | bitmask);
  return packet;
}

std::vector<uint8_t> Bye(uint32_t ssrc) {
  // A BYE with a source count of 1 and that single SSRC.
  std::vector<uint8_t> packet = Header(1, 203, 8);
  PutUint32(&packet, ssrc);
  return packet;
}

std::vector<uint8_t> Compound(
    std::initializer_list<std::vector<uint8_t>> packets) {
  std::vector<uint8_t> compound;
  // Sub-packets are joined as given, each keeping its own header, as the compound walk in Handle
  // expects.
  for (const std::vector<uint8_t>& packet : packets)
    compound.insert(compound.end(), packet.begin(), packet.end());
  return compound;
}

}  // namespace rtcp
}  // namespace webrtc::test
