/*
 * Finds the server-reflexive address of each local IPv4 socket. One transaction is built for each
 * pair of IPv4 socket and IPv4 STUN server; each sends an unauthenticated binding request and
 * retransmits on loop timers paced by kRetransmitDelaysMs. HandleResponse matches a response to
 * its transaction by id, socket and server. The first usable mapped address ends every transaction
 * of that socket and is stored in answers_ under mutex_; an error response or the last timer ends
 * a single transaction. done_ is set once no transaction remains or on Stop, which releases
 * WaitUntilDone; Start and Stop must run on the loop thread.
 */
#include "transport/reflexive_address_discovery.h"

#include <netdb.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "p2p/base/stun_message.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace webrtc::internal {
namespace {

namespace stun = cricket::internal;

// On the wire the header is 2 bytes of type, 2 of length and these 4 of cookie, so the 12 random
// bytes kept as a TransactionId start at byte 8.
constexpr size_t kCookieSize = 4;

struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

std::optional<UdpAddress> ResolveIpv4(const StunServerAddress& server) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int result =
      getaddrinfo(server.host.c_str(), nullptr, &hints, &found);
  // unique_ptr calls the deleter only for a non-null pointer, so a failed lookup that left `found`
  // null frees nothing.
  const std::unique_ptr<addrinfo, AddrInfoDeleter> owned(found);
  if (result != 0 || !found) {
    RTC_LOG(LS_WARNING) << "STUN server " << server.host
                        << " does not resolve to an IPv4 address ("
                        << gai_strerror(result)
                        << "): the shared transport does not ask it";
    return std::nullopt;
  }
  std::optional<UdpAddress> address =
      UdpAddress::FromSockaddr(found->ai_addr, found->ai_addrlen);
  if (!address)
    return std::nullopt;
  return UdpAddress::FromIpAndPort(address->ip(), server.port);
}

// A mapped address a candidate can carry: IPv4 (the socket asking is), with
// an address and a port.
std::optional<UdpAddress> UsableMappedAddress(const stun::StunMessage& message) {
  const std::optional<rtc::SocketAddress> mapped =
      message.GetAddress(stun::STUN_ATTR_XOR_MAPPED_ADDRESS);
  // A port of 0 or an IPv6 address could not become a candidate for the IPv4 socket that asked.
  if (!mapped || mapped->family() != AF_INET || mapped->port() == 0)
    return std::nullopt;
  sockaddr_storage storage{};
  const socklen_t length = mapped->ToSockAddrStorage(&storage);
  std::optional<UdpAddress> address =
      UdpAddress::FromSockaddr(reinterpret_cast<const sockaddr*>(&storage),
                               length);
  // An unspecified address says nothing about where the socket is reachable.
  if (!address || address->ip() == "0.0.0.0")
    return std::nullopt;
  return address;
}

}  // namespace

// Servers that fail to resolve are skipped, and two host names resolving to the same address and
// port are asked only once.
std::vector<UdpAddress> ResolveStunServers(
    const std::vector<StunServerAddress>& servers) {
  std::vector<UdpAddress> addresses;
  for (const StunServerAddress& server : servers) {
    std::optional<UdpAddress> address = ResolveIpv4(server);
    if (!address ||
        std::find(addresses.begin(), addresses.end(), *address) !=
            addresses.end()) {
      continue;
    }
    // "0.0.0.0" names the embedded server of this very host, which sees
    // the sockets as they are.
    if (address->ip() == "0.0.0.0") {
      RTC_LOG(LS_INFO) << "STUN server " << server.host
                       << " is this host: the shared transport does not ask it";
      continue;
    }
    addresses.push_back(*address);
  }
  return addresses;
}

ReflexiveAddressDiscovery::ReflexiveAddressDiscovery(UdpSocketLoop& loop)
    : loop_(loop) {}

ReflexiveAddressDiscovery::~ReflexiveAddressDiscovery() = default;

void ReflexiveAddressDiscovery::Start(const std::vector<UdpAddress>& servers) {
  RTC_DCHECK(loop_.IsCurrent());
  // Start acts once; after Stop it does nothing, so no timer can be posted for a stopped instance.
  if (started_ || stopped_)
    return;
  started_ = true;
  // Every IPv4 socket asks every IPv4 server: two sockets and three servers give six transactions.
  for (const UdpSocketLoop::LocalSocket& socket : loop_.sockets()) {
    if (socket.address.family() != AF_INET)
      continue;
    for (const UdpAddress& server : servers) {
      if (server.family() != AF_INET)
        continue;
      Transaction transaction;
      RTC_CHECK(RAND_bytes(transaction.id.data(),
                           static_cast<int>(transaction.id.size())) == 1);
      transaction.socket_id = socket.id;
      transaction.base = socket.address;
      transaction.server = server;
      transactions_.push_back(transaction);
    }
  }
  // Every transaction is added before any is sent, so no push_back moves an element while Send
  // holds a reference to it.
  for (Transaction& transaction : transactions_)
    Send(transaction);
  // With no IPv4 socket or server the list is empty and done_ is set at once.
  FinishIfIdle();
}

void ReflexiveAddressDiscovery::Send(Transaction& transaction) {
  stun::StunMessage::TransactionId full_id{};
  const uint32_t cookie = stun::kStunMagicCookie;
  full_id[0] = static_cast<uint8_t>(cookie >> 24);
  full_id[1] = static_cast<uint8_t>(cookie >> 16);
  full_id[2] = static_cast<uint8_t>(cookie >> 8);
  full_id[3] = static_cast<uint8_t>(cookie);
  std::copy(transaction.id.begin(), transaction.id.end(),
            full_id.begin() + kCookieSize);
  const std::vector<uint8_t> request =
      stun::StunMessage(stun::STUN_BINDING_REQUEST, full_id).Write();
  loop_.Send(transaction.socket_id, transaction.server, request);
  // The lambda captures the id rather than a reference, because erasing from transactions_ moves
  // elements; OnTimer looks the transaction up again and ignores ids that are gone.
  transaction.timer = loop_.PostDelayed(
      kRetransmitDelaysMs[transaction.attempt],
      [this, id = transaction.id] { OnTimer(id); });
}

void ReflexiveAddressDiscovery::OnTimer(const TransactionId& id) {
  if (stopped_)
    return;
  auto transaction = Find(id);
  if (transaction == transactions_.end())
    return;
  transaction->timer = 0;
  // A transaction sends one request per entry of kRetransmitDelaysMs and ends when the delay after
  // the last one expires.
  if (++transaction->attempt < kRetransmitDelaysMs.size()) {
    Send(*transaction);
    return;
  }
  EndTransaction(transaction);
  FinishIfIdle();
}

std::vector<ReflexiveAddressDiscovery::Transaction>::iterator
ReflexiveAddressDiscovery::Find(const TransactionId& id) {
  return std::find_if(
      transactions_.begin(), transactions_.end(),
      [&id](const Transaction& transaction) { return transaction.id == id; });
}

bool ReflexiveAddressDiscovery::HandleResponse(
    const UdpSocketLoop::LocalSocket& socket,
    const UdpAddress& from,
    std::span<const uint8_t> data) {
  // False leaves the datagram to other handlers. Only the raw type is read before the transaction
  // matches, so other traffic is never parsed here.
  if (transactions_.empty() || data.size() < stun::kStunHeaderSize)
    return false;
  const uint16_t type = static_cast<uint16_t>((data[0] << 8) | data[1]);
  if (type != stun::STUN_BINDING_RESPONSE &&
      type != stun::STUN_BINDING_ERROR_RESPONSE) {
    return false;
  }
  TransactionId id{};
  std::memcpy(id.data(), data.data() + 4 + kCookieSize, id.size());
  auto transaction = Find(id);
  // Requiring the same socket and server address means a response with a known id from anywhere
  // else is not taken.
  if (transaction == transactions_.end() ||
      transaction->socket_id != socket.id || !(transaction->server == from)) {
    return false;
  }
  const stun::StunParseResult parsed = stun::ParseStunMessage(data);
  // A matching response that fails to parse is consumed, but the transaction stays and its
  // retransmissions may still get a proper answer.
  if (!parsed.message)
    return true;
  if (parsed.message->message_class() == stun::kStunError) {
    const std::optional<stun::StunErrorCodeValue> error =
        parsed.message->GetErrorCode();
    RTC_LOG(LS_WARNING) << "Shared transport: STUN server "
                        << from.ToString() << " refused the binding request of "
                        << transaction->base.ToString() << " ("
                        << (error ? error->code : 0) << ")";
    EndTransaction(transaction);
    FinishIfIdle();
    return true;
  }
  const std::optional<UdpAddress> mapped =
      UsableMappedAddress(*parsed.message);
  if (!mapped) {
    // Not a usable answer; the retransmissions may still get one.
    return true;
  }
  RTC_LOG(LS_INFO) << "Shared transport: STUN server " << from.ToString()
                   << " sees " << transaction->base.ToString() << " as "
                   << mapped->ToString();
  // The first usable answer for a socket ends that socket's transactions with every other server
  // too.
  EndSocket(socket.id, *mapped);
  FinishIfIdle();
  return true;
}

void ReflexiveAddressDiscovery::EndSocket(int socket_id,
                                          const UdpAddress& mapped) {
  answered_sockets_.push_back(socket_id);
  const UdpSocketLoop::LocalSocket* socket = nullptr;
  for (const UdpSocketLoop::LocalSocket& candidate : loop_.sockets()) {
    if (candidate.id == socket_id)
      socket = &candidate;
  }
  if (socket) {
    // answers_ is the only state read under mutex_, which answers() also takes; the socket's own
    // address is recorded only if the loop still lists the socket.
    MutexLock lock(&mutex_);
    answers_.push_back({socket->address, mapped});
  }
  for (auto it = transactions_.begin(); it != transactions_.end();) {
    if (it->socket_id != socket_id) {
      ++it;
      continue;
    }
    if (it->timer)
      loop_.Cancel(it->timer);
    it = transactions_.erase(it);
  }
}

void ReflexiveAddressDiscovery::EndTransaction(
    std::vector<Transaction>::iterator transaction) {
  if (transaction->timer)
    loop_.Cancel(transaction->timer);
  const int socket_id = transaction->socket_id;
  const UdpAddress base = transaction->base;
  transactions_.erase(transaction);
  // The warning is logged only for the last transaction of a socket that never got an answer, not
  // once per server.
  const bool socket_waits = std::any_of(
      transactions_.begin(), transactions_.end(),
      [socket_id](const Transaction& t) { return t.socket_id == socket_id; });
  const bool answered =
      std::find(answered_sockets_.begin(), answered_sockets_.end(),
                socket_id) != answered_sockets_.end();
  if (!socket_waits && !answered) {
    RTC_LOG(LS_WARNING) << "Shared transport: no STUN server answered for "
                        << base.ToString()
                        << ": it offers no server-reflexive candidate";
  }
}

void ReflexiveAddressDiscovery::FinishIfIdle() {
  if (transactions_.empty())
    done_.Set();
}

void ReflexiveAddressDiscovery::Stop() {
  RTC_DCHECK(loop_.IsCurrent());
  stopped_ = true;
  for (const Transaction& transaction : transactions_) {
    if (transaction.timer)
      loop_.Cancel(transaction.timer);
  }
  // Pending transactions are dropped and done_ is set regardless; timers already in flight return
  // early through stopped_.
  transactions_.clear();
  done_.Set();
}

std::vector<ReflexiveAddressDiscovery::Mapping>
ReflexiveAddressDiscovery::mappings() const {
  // An address equal to the socket's own adds nothing (no NAT between).
  std::vector<Mapping> mappings = answers();
  std::erase_if(mappings, [](const Mapping& mapping) {
    return mapping.base == mapping.mapped;
  });
  return mappings;
}

std::vector<ReflexiveAddressDiscovery::Mapping>
ReflexiveAddressDiscovery::answers() const {
  MutexLock lock(&mutex_);
  return answers_;
}

bool ReflexiveAddressDiscovery::WaitUntilDone(int64_t timeout_ms) {
  // A timeout of zero or less polls done_ once instead of waiting.
  if (timeout_ms <= 0)
    return done_.Wait(TimeDelta::Zero());
  return done_.Wait(TimeDelta::Millis(timeout_ms));
}

}  // namespace webrtc::internal
