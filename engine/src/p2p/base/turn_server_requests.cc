// The TURN server's answers to STUN requests and indications (RFC 5766 sections
// 6 to 11), and the long-term credential check in front of them (RFC 5389
// section 10.2.2).
#include <algorithm>

#include "p2p/base/stun_message.h"
#include "p2p/base/turn_allocation.h"
#include "p2p/base/turn_framing.h"
#include "p2p/base/turn_nonce.h"
#include "p2p/base/turn_peer_policy.h"
#include "p2p/base/turn_server.h"
#include "p2p/base/turn_server_connection.h"
#include "rtc_base/logging.h"

namespace cricket {
namespace {

using internal::StunMessage;

// Lifetimes in seconds. 600 is both the default and, for Allocate, the floor; 3600 caps both
// Allocate and Refresh.
constexpr uint32_t kDefaultLifetimeS = 600;
constexpr uint32_t kMaxLifetimeS = 3600;
// REQUESTED-TRANSPORT value for UDP, the IP protocol number, and the only relay transport
// accepted.
constexpr uint8_t kProtocolUdp = 17;
// REQUESTED-ADDRESS-FAMILY value for IPv4, the only family accepted.
constexpr uint8_t kAddressFamilyIPv4 = 0x01;

// Comprehension-required attributes (below 0x8000) this server understands in
// requests.
bool IsKnownAttribute(uint16_t type) {
  // Types at or above 0x8000 are comprehension-optional and always pass. Any other unlisted type
  // makes Authenticate answer UNKNOWN_ATTRIBUTE.
  switch (type) {
    case internal::STUN_ATTR_USERNAME:
    case internal::STUN_ATTR_MESSAGE_INTEGRITY:
    case internal::STUN_ATTR_CHANNEL_NUMBER:
    case internal::STUN_ATTR_LIFETIME:
    case internal::STUN_ATTR_XOR_PEER_ADDRESS:
    case internal::STUN_ATTR_DATA:
    case internal::STUN_ATTR_REALM:
    case internal::STUN_ATTR_NONCE:
    case internal::STUN_ATTR_REQUESTED_ADDRESS_FAMILY:
    case internal::STUN_ATTR_REQUESTED_TRANSPORT:
    case internal::STUN_ATTR_DONT_FRAGMENT:
      return true;
    default:
      return type >= 0x8000;
  }
}

// RFC 5766 section 6.2: max(default, min(requested, maximum)) for Allocate.
uint32_t AllocateLifetime(const StunMessage& request) {
  // Worked: missing or 0 gives 600, 100 gives 600, 1800 gives 1800, 7200 gives 3600.
  const uint32_t requested =
      request.GetUInt32(internal::STUN_ATTR_LIFETIME).value_or(0);
  return std::max(kDefaultLifetimeS, std::min(requested, kMaxLifetimeS));
}

}  // namespace

bool TurnServer::Authenticate(Connection* connection,
                              const StunMessage& request,
                              std::span<const uint8_t> bytes) {
  // The checks run in this order: no MESSAGE-INTEGRITY gets a challenge, missing USERNAME, REALM
  // or NONCE gets a bare Bad Request, and a bad nonce gets Stale Nonce with a fresh one. Only
  // after the key verifies are unknown attributes and the allocation owner checked.
  if (!request.integrity_offset()) {
    SendChallenge(connection, request, internal::STUN_ERROR_UNAUTHORIZED);
    return false;
  }
  const auto username = request.GetByteString(internal::STUN_ATTR_USERNAME);
  const auto realm = request.GetByteString(internal::STUN_ATTR_REALM);
  const auto nonce = request.GetByteString(internal::STUN_ATTR_NONCE);
  if (!username || !realm || !nonce) {
    // Sent unsigned, since no key is known yet to match this request.
    SendError(connection, request, internal::STUN_ERROR_BAD_REQUEST, false);
    return false;
  }
  // The nonce is checked before the key, so a client with correct credentials but a stale nonce
  // gets a fresh one and can retry.
  if (!nonce_->IsValid(*nonce, Now())) {
    SendChallenge(connection, request, internal::STUN_ERROR_STALE_NONCE);
    return false;
  }
  // With no credentials configured, key_ is empty and every request fails here.
  if (!key_ || *username != username_ || *realm != realm_ ||
      !internal::VerifyMessageIntegrity(bytes, request, *key_)) {
    RTC_LOG(LS_INFO) << "TURN connection " << connection->id() << " from "
                     << connection->remote_address().ToString()
                     << " failed authentication";
    SendChallenge(connection, request, internal::STUN_ERROR_UNAUTHORIZED);
    return false;
  }
  // RFC 5389 section 7.3.1: unknown comprehension-required attributes get 420.
  std::vector<uint16_t> unknown;
  // The find keeps each unknown type listed once, even if the request repeats it.
  for (const auto& attribute : request.attributes()) {
    if (!IsKnownAttribute(attribute.type) &&
        std::find(unknown.begin(), unknown.end(), attribute.type) ==
            unknown.end()) {
      unknown.push_back(attribute.type);
    }
  }
  if (!unknown.empty()) {
    // The unknown-attribute error is signed, because the request has already passed the integrity
    // check.
    StunMessage response(
        internal::MakeStunType(request.method(), internal::kStunError),
        request.transaction_id());
    response.AddErrorCode(
        internal::STUN_ERROR_UNKNOWN_ATTRIBUTE,
        internal::StunErrorReason(internal::STUN_ERROR_UNKNOWN_ATTRIBUTE));
    response.AddUnknownAttributes(unknown);
    SendWithIntegrity(connection, response);
    return false;
  }
  // RFC 5766 section 4: later requests on an allocation come from the user that
  // made it.
  if (connection->allocation() &&
      connection->allocation()->username() != *username) {
    // The owner's name was stored at Allocate time. Any later request under another username is
    // refused.
    SendError(connection, request, internal::STUN_ERROR_WRONG_CREDENTIALS);
    return false;
  }
  return true;
}

void TurnServer::HandleBindingRequest(Connection* connection,
                                      const StunMessage& request) {
  // Answered unsigned. Requests the parser marks as legacy get plain MAPPED-ADDRESS, others
  // XOR-MAPPED-ADDRESS; both carry the client's address as this server sees it.
  StunMessage response(internal::STUN_BINDING_RESPONSE,
                       request.transaction_id());
  response.AddAddress(request.IsLegacy()
                          ? internal::STUN_ATTR_MAPPED_ADDRESS
                          : internal::STUN_ATTR_XOR_MAPPED_ADDRESS,
                      connection->remote_address());
  connection->SendFrame(response.Write());
}

void TurnServer::HandleAllocateRequest(Connection* connection,
                                       const StunMessage& request) {
  // Each connection holds at most one allocation, so a second Allocate gets ALLOCATION_MISMATCH.
  if (connection->allocation()) {
    SendError(connection, request, internal::STUN_ERROR_ALLOCATION_MISMATCH);
    return;
  }
  const internal::StunAttribute* transport =
      request.Find(internal::STUN_ATTR_REQUESTED_TRANSPORT);
  // REQUESTED-TRANSPORT is four bytes, and the first holds the protocol number.
  if (!transport || transport->value.size() != 4) {
    SendError(connection, request, internal::STUN_ERROR_BAD_REQUEST);
    return;
  }
  if (transport->value[0] != kProtocolUdp) {
    SendError(connection, request, internal::STUN_ERROR_UNSUPPORTED_PROTOCOL);
    return;
  }
  // A missing family means IPv4; any other value is refused.
  if (const auto* family =
          request.Find(internal::STUN_ATTR_REQUESTED_ADDRESS_FAMILY)) {
    if (family->value.size() != 4 || family->value[0] != kAddressFamilyIPv4) {
      SendError(connection, request,
                internal::STUN_ERROR_ADDRESS_FAMILY_NOT_SUPPORTED);
      return;
    }
  }
  const rtc::IPAddress& client_ip = connection->remote_address().ipaddr();
  // Both quotas count allocations at this moment. For example, with a per-client limit of 2 and
  // two allocated connections from one IP, a third gets ALLOCATION_QUOTA_REACHED.
  if (allocation_count() >= max_allocations_ ||
      AllocationsOf(client_ip) >= max_allocations_per_client_) {
    RTC_LOG(LS_WARNING) << "TURN allocation for "
                        << connection->remote_address().ToString()
                        << " refused: quota reached";
    SendError(connection, request,
              internal::STUN_ERROR_ALLOCATION_QUOTA_REACHED);
    return;
  }
  std::unique_ptr<rtc::AsyncPacketSocket> relay_socket =
      CreateRelaySocket(connection);
  if (!relay_socket) {
    SendError(connection, request, internal::STUN_ERROR_INSUFFICIENT_CAPACITY);
    return;
  }
  // A concrete external address is what peers reach (perhaps through a NAT);
  // otherwise the relay answers on every interface and the client is told the
  // address it already reaches.
  rtc::SocketAddress relayed = relay_socket->GetLocalAddress();
  const rtc::IPAddress& external_ip = external_address_.ipaddr();
  // Only the IP is replaced; the port stays the relay socket's own.
  relayed.SetIP(external_ip.IsNil() || rtc::IPIsAny(external_ip)
                    ? connection->local_address().ipaddr()
                    : external_ip);

  const auto username = request.GetByteString(internal::STUN_ATTR_USERNAME);
  // The sender captures the connection. This holds because the connection owns the allocation and
  // destroys it before its socket.
  auto allocation = std::make_unique<internal::TurnAllocation>(
      clock_ms_, std::move(relay_socket), relayed,
      std::string(username.value_or("")),
      [connection](std::span<const uint8_t> frame) {
        connection->SendFrame(frame);
      });
  const uint32_t lifetime_s = AllocateLifetime(request);
  // Expiry is in milliseconds: a 600 s lifetime at now = 1000 gives 601000.
  allocation->set_expires_ms(Now() + int64_t{lifetime_s} * 1000);
  connection->set_allocation(std::move(allocation));
  RTC_LOG(LS_INFO) << "TURN allocation " << relayed.ToString()
                   << " for connection " << connection->id() << " from "
                   << connection->remote_address().ToString() << ", lifetime "
                   << lifetime_s << " s";

  // Signed with the long-term key, and it carries the relayed address, the granted lifetime and
  // the client's mapped address.
  StunMessage response(
      internal::MakeStunType(request.method(), internal::kStunSuccess),
      request.transaction_id());
  response.AddAddress(internal::STUN_ATTR_XOR_RELAYED_ADDRESS, relayed);
  response.AddUInt32(internal::STUN_ATTR_LIFETIME, lifetime_s);
  response.AddAddress(internal::STUN_ATTR_XOR_MAPPED_ADDRESS,
                      connection->remote_address());
  SendWithIntegrity(connection, response);
}

std::unique_ptr<rtc::AsyncPacketSocket> TurnServer::CreateRelaySocket(
    Connection* connection) {
  // Without a factory there is no relay socket, and the caller answers INSUFFICIENT_CAPACITY.
  if (!external_socket_factory_) {
    RTC_LOG(LS_ERROR) << "TURN server has no external socket factory";
    return nullptr;
  }
  const rtc::IPAddress any(INADDR_ANY);
  const rtc::IPAddress& external_ip = external_address_.ipaddr();
  // A nil external address binds to the IPv4 any-address. Port 0 lets the system pick the relay
  // port.
  const rtc::IPAddress& bind_ip = external_ip.IsNil() ? any : external_ip;
  auto socket = external_socket_factory_->CreateUdpSocket(
      rtc::SocketAddress(bind_ip, 0), 0, 0);
  if (!socket && bind_ip != any) {
    // The external address may be a NAT's, not one of this machine's.
    socket = external_socket_factory_->CreateUdpSocket(
        rtc::SocketAddress(any, 0), 0, 0);
  }
  if (!socket) {
    RTC_LOG(LS_ERROR) << "No relay socket on " << bind_ip.ToString()
                      << " for TURN connection " << connection->id();
  }
  return socket;
}

void TurnServer::HandleRefreshRequest(Connection* connection,
                                      const StunMessage& request) {
  internal::TurnAllocation* allocation = connection->allocation();
  if (!allocation) {
    SendError(connection, request, internal::STUN_ERROR_ALLOCATION_MISMATCH);
    return;
  }
  // RFC 5766 section 7.2: lifetime 0 deletes the allocation; no LIFETIME means
  // the default.
  const uint32_t lifetime_s =
      std::min(request.GetUInt32(internal::STUN_ATTR_LIFETIME)
                   .value_or(kDefaultLifetimeS),
               kMaxLifetimeS);
  if (lifetime_s == 0) {
    RTC_LOG(LS_INFO) << "TURN allocation "
                     << allocation->relayed_address().ToString()
                     << " of connection " << connection->id() << " released";
    connection->set_allocation(nullptr);
  } else {
    allocation->set_expires_ms(Now() + int64_t{lifetime_s} * 1000);
  }
  // The response echoes the granted lifetime, which is 0 on release.
  StunMessage response(
      internal::MakeStunType(request.method(), internal::kStunSuccess),
      request.transaction_id());
  response.AddUInt32(internal::STUN_ATTR_LIFETIME, lifetime_s);
  SendWithIntegrity(connection, response);
}

bool TurnServer::IsForbiddenPeer(const rtc::IPAddress& ip) const {
  // allow_local_peers_ turns off every check below. Beyond the restricted ranges, the server's own
  // external IP and listener IPs are refused, so a client cannot relay back into this server.
  if (allow_local_peers_) return false;
  if (internal::IsRestrictedPeerAddress(ip)) return true;
  if (ip == external_address_.ipaddr()) return true;
  for (const auto& listener : listeners_) {
    if (ip == listener->GetLocalAddress().ipaddr()) return true;
  }
  return false;
}

void TurnServer::HandleCreatePermissionRequest(Connection* connection,
                                               const StunMessage& request) {
  internal::TurnAllocation* allocation = connection->allocation();
  if (!allocation) {
    SendError(connection, request, internal::STUN_ERROR_ALLOCATION_MISMATCH);
    return;
  }
  const auto peers = request.GetAddresses(internal::STUN_ATTR_XOR_PEER_ADDRESS);
  if (!peers || peers->empty()) {
    SendError(connection, request, internal::STUN_ERROR_BAD_REQUEST);
    return;
  }
  // The request is checked in three passes, family, then policy, then install, so a bad peer
  // refuses the whole request before any permission changes. Only a full table can leave earlier
  // peers of the request installed.
  for (const rtc::SocketAddress& peer : *peers) {
    if (peer.family() != allocation->relayed_address().family()) {
      SendError(connection, request,
                internal::STUN_ERROR_PEER_ADDRESS_FAMILY_MISMATCH);
      return;
    }
  }
  for (const rtc::SocketAddress& peer : *peers) {
    if (IsForbiddenPeer(peer.ipaddr())) {
      RTC_LOG(LS_WARNING) << "TURN permission for " << peer.ipaddr().ToString()
                          << " refused";
      SendError(connection, request, internal::STUN_ERROR_FORBIDDEN);
      return;
    }
  }
  const int64_t now_ms = Now();
  for (const rtc::SocketAddress& peer : *peers) {
    if (!allocation->AddPermission(peer.ipaddr(), now_ms)) {
      SendError(connection, request,
                internal::STUN_ERROR_INSUFFICIENT_CAPACITY);
      return;
    }
  }
  StunMessage response(
      internal::MakeStunType(request.method(), internal::kStunSuccess),
      request.transaction_id());
  SendWithIntegrity(connection, response);
}

void TurnServer::HandleChannelBindRequest(Connection* connection,
                                          const StunMessage& request) {
  internal::TurnAllocation* allocation = connection->allocation();
  if (!allocation) {
    SendError(connection, request, internal::STUN_ERROR_ALLOCATION_MISMATCH);
    return;
  }
  const auto channel = request.GetUInt32(internal::STUN_ATTR_CHANNEL_NUMBER);
  const auto peer = request.GetAddress(internal::STUN_ATTR_XOR_PEER_ADDRESS);
  // CHANNEL-NUMBER keeps the channel in its top 16 bits. For example, 0x40010000 gives channel
  // 0x4001, inside the range 0x4000 to 0x7FFF.
  if (!channel || !internal::IsValidChannelNumber(*channel >> 16) || !peer) {
    SendError(connection, request, internal::STUN_ERROR_BAD_REQUEST);
    return;
  }
  if (peer->family() != allocation->relayed_address().family()) {
    SendError(connection, request,
              internal::STUN_ERROR_PEER_ADDRESS_FAMILY_MISMATCH);
    return;
  }
  // Channels pass the same policy check as permissions.
  if (IsForbiddenPeer(peer->ipaddr())) {
    RTC_LOG(LS_WARNING) << "TURN channel to " << peer->ipaddr().ToString()
                        << " refused";
    SendError(connection, request, internal::STUN_ERROR_FORBIDDEN);
    return;
  }
  switch (allocation->BindChannel(static_cast<uint16_t>(*channel >> 16), *peer,
                                  Now())) {
    case internal::TurnAllocation::ChannelBindResult::kBound: {
      StunMessage response(
          internal::MakeStunType(request.method(), internal::kStunSuccess),
          request.transaction_id());
      SendWithIntegrity(connection, response);
      return;
    }
    // A kConflict result from BindChannel is answered with Bad Request.
    case internal::TurnAllocation::ChannelBindResult::kConflict:
      SendError(connection, request, internal::STUN_ERROR_BAD_REQUEST);
      return;
    case internal::TurnAllocation::ChannelBindResult::kFull:
      SendError(connection, request,
                internal::STUN_ERROR_INSUFFICIENT_CAPACITY);
      return;
  }
}

void TurnServer::HandleSendIndication(Connection* connection,
                                      const StunMessage& indication) {
  internal::TurnAllocation* allocation = connection->allocation();
  const auto peer = indication.GetAddress(internal::STUN_ATTR_XOR_PEER_ADDRESS);
  const internal::StunAttribute* data =
      indication.Find(internal::STUN_ATTR_DATA);
  // RFC 5766 section 9.2: indications are never answered; bad ones are dropped.
  if (!allocation || !peer || !data)
    return;
  allocation->SendToPeer(*peer, data->value, Now());
}

void TurnServer::SendWithIntegrity(Connection* connection,
                                   StunMessage& response) {
  // Reached only after Authenticate has succeeded, which requires key_ to be set.
  connection->SendFrame(response.Write(*key_));
}

void TurnServer::SendError(Connection* connection,
                           const StunMessage& request,
                           int code,
                           bool authenticated) {
  StunMessage response(
      internal::MakeStunType(request.method(), internal::kStunError),
      request.transaction_id());
  response.AddErrorCode(code, internal::StunErrorReason(code));
  // Passing authenticated as false sends the error unsigned, and so does an empty key_.
  if (authenticated && key_) {
    connection->SendFrame(response.Write(*key_));
  } else {
    connection->SendFrame(response.Write());
  }
}

void TurnServer::SendChallenge(Connection* connection,
                               const StunMessage& request,
                               int code) {
  StunMessage response(
      internal::MakeStunType(request.method(), internal::kStunError),
      request.transaction_id());
  // Challenges are always unsigned. They carry the realm and a nonce issued now, which the client
  // must echo in its retry.
  response.AddErrorCode(code, internal::StunErrorReason(code));
  response.AddByteString(internal::STUN_ATTR_REALM, realm_);
  response.AddByteString(internal::STUN_ATTR_NONCE, nonce_->Generate(Now()));
  connection->SendFrame(response.Write());
}

}  // namespace cricket
