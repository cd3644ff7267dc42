/*
 * Runs a TURN server over TCP. Listeners accept connections, each TurnServerConnection cuts its
 * stream into frames, and OnFrame sends ChannelData to the connection's allocation and STUN
 * messages through Authenticate to the request handlers. connections_ is keyed by each
 * connection's own pointer. Closing a connection moves it to closed_connections_, and a posted
 * task destroys it later, outside its socket callbacks. A self-reposting housekeeping task expires
 * allocations, prunes permissions and channels, closes idle connections and logs dropped messages;
 * every posted task checks the shared alive_ flag before touching the server. Callers stay on
 * thread_, as the DCHECKs require.
 */
#include "p2p/base/turn_server.h"

#include "p2p/base/stun_message.h"
#include "p2p/base/turn_allocation.h"
#include "p2p/base/turn_framing.h"
#include "p2p/base/turn_nonce.h"
#include "p2p/base/turn_server_connection.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace cricket {
namespace {

// Housekeeping runs at this interval, which is also the window for the invalid-message count it
// logs.
constexpr webrtc::TimeDelta kHousekeepingInterval =
    webrtc::TimeDelta::Seconds(1);
// A connection that holds no allocation and sends nothing for this long is
// closed.
constexpr int64_t kIdleConnectionTimeoutMs = 60 * 1000;

}  // namespace

using internal::StunMessage;
using internal::TurnServerConnection;

TurnServer::TurnServer(rtc::Thread* thread)
    : thread_(thread),
      clock_ms_(&rtc::TimeMillis),
      nonce_(std::make_unique<internal::TurnNonce>()),
      alive_(rtc::make_ref_counted<AliveFlag>()) {
  RTC_CHECK(thread_ != nullptr);
  // Housekeeping starts at once and reposts itself at each interval until the destructor clears
  // alive_.
  ScheduleHousekeeping();
}

TurnServer::~TurnServer() {
  RTC_DCHECK(thread_->IsCurrent());
  // Tasks already posted capture this. Clearing the flag makes them return without touching the
  // destroyed server.
  alive_->alive = false;
  connections_.clear();
  closed_connections_.clear();
}

void TurnServer::set_realm(std::string_view realm) {
  RTC_DCHECK(thread_->IsCurrent());
  realm_ = std::string(realm);
  // The long-term key depends on the realm, so a realm change rebuilds it from the stored
  // credentials.
  if (!username_.empty())
    SetCredentials(username_, password_);
}

void TurnServer::SetCredentials(std::string_view username,
                                std::string_view password) {
  RTC_DCHECK(thread_->IsCurrent());
  username_ = std::string(username);
  password_ = std::string(password);
  key_.reset();
  // An empty username leaves key_ empty, and Authenticate then answers every authenticated request
  // with a 401 challenge.
  if (!username_.empty())
    key_ = internal::LongTermCredentialKey(username_, realm_, password_);
}

void TurnServer::AddInternalServerSocket(rtc::Socket* socket,
                                         ProtocolType proto) {
  RTC_DCHECK(thread_->IsCurrent());
  // Ownership is taken first, so a socket refused below is still destroyed on return.
  std::unique_ptr<rtc::Socket> owned(socket);
  if (!owned)
    return;
  if (proto != PROTO_TCP) {
    RTC_LOG(LS_ERROR) << "TURN server sockets of protocol "
                      << ProtoToString(proto) << " are not supported; only tcp";
    return;
  }
  owned->SignalReadEvent.Connect(
      [this](rtc::Socket* listener) { OnAcceptEvent(listener); });
  // Listeners are kept for the server's lifetime. IsForbiddenPeer also refuses their local
  // addresses as peers.
  listeners_.push_back(std::move(owned));
}

void TurnServer::SetExternalSocketFactory(
    rtc::PacketSocketFactory* factory,
    const rtc::SocketAddress& external_address) {
  RTC_DCHECK(thread_->IsCurrent());
  external_socket_factory_.reset(factory);
  external_address_ = external_address;
}

void TurnServer::set_clock_for_testing(std::function<int64_t()> clock_ms) {
  RTC_DCHECK(thread_->IsCurrent());
  clock_ms_ = std::move(clock_ms);
}

size_t TurnServer::allocation_count() const {
  RTC_DCHECK(thread_->IsCurrent());
  size_t count = 0;
  for (const auto& [raw, connection] : connections_)
    count += connection->allocation() ? 1 : 0;
  return count;
}

// Both per-client counters scan every connection, so each accept or Allocate costs time linear in
// the number of connections.
size_t TurnServer::AllocationsOf(const rtc::IPAddress& client) const {
  size_t count = 0;
  for (const auto& [raw, connection] : connections_) {
    if (connection->allocation() &&
        connection->remote_address().ipaddr() == client)
      ++count;
  }
  return count;
}

size_t TurnServer::ConnectionsOf(const rtc::IPAddress& client) const {
  size_t count = 0;
  for (const auto& [raw, connection] : connections_) {
    if (connection->remote_address().ipaddr() == client)
      ++count;
  }
  return count;
}

void TurnServer::OnAcceptEvent(rtc::Socket* listener) {
  RTC_DCHECK(thread_->IsCurrent());
  rtc::SocketAddress from;
  std::unique_ptr<rtc::Socket> socket(listener->Accept(&from));
  if (!socket)
    return;
  // Returning here destroys the accepted socket. The refusal is only logged; the client gets no
  // answer.
  if (connections_.size() >= max_connections_ ||
      ConnectionsOf(from.ipaddr()) >= max_connections_per_client_) {
    RTC_LOG(LS_WARNING) << "TURN connection from " << from.ToString()
                        << " refused: too many connections";
    return;
  }
  // Turns off Nagle's algorithm, so small STUN replies and ChannelData frames go out without
  // waiting to be coalesced.
  socket->SetOption(rtc::Socket::OPT_NODELAY, 1);
  // Ids only label log lines. The callbacks capture this, which holds because the server owns
  // every connection and clears them all in its destructor.
  auto connection = std::make_unique<TurnServerConnection>(
      next_connection_id_++, std::move(socket), Now(),
      [this](TurnServerConnection* c, internal::TcpFrame::Kind kind,
             std::span<const uint8_t> frame) { OnFrame(c, kind, frame); },
      [this](TurnServerConnection* c) { CloseConnection(c); });
  RTC_LOG(LS_INFO) << "TURN connection " << connection->id() << " from "
                   << from.ToString();
  // Keyed by the raw pointer, so a callback that receives the connection can find its owning
  // entry.
  Connection* raw = connection.get();
  connections_.emplace(raw, std::move(connection));
}

void TurnServer::OnFrame(Connection* connection,
                         int kind,
                         std::span<const uint8_t> frame) {
  // Only whole frames refresh the idle timer.
  connection->set_last_received_ms(Now());
  // A lapsed allocation is dropped before the frame is handled. For example, a Refresh that
  // arrives after expiry finds no allocation and gets ALLOCATION_MISMATCH.
  ExpireAllocation(connection);
  if (kind == internal::TcpFrame::kChannelData) {
    OnChannelData(connection, frame);
  } else {
    OnStunMessage(connection, frame);
  }
}

void TurnServer::OnChannelData(Connection* connection,
                               std::span<const uint8_t> frame) {
  RTC_DCHECK(thread_->IsCurrent());
  const auto data = internal::ParseChannelData(frame);
  internal::TurnAllocation* allocation = connection->allocation();
  // ChannelData with a bad header, or on a connection with no allocation, is dropped silently.
  if (!data || !allocation)
    return;
  allocation->SendOnChannel(data->channel, data->payload, Now());
}

void TurnServer::OnStunMessage(Connection* connection,
                               std::span<const uint8_t> bytes) {
  RTC_DCHECK(thread_->IsCurrent());
  internal::StunParseResult parsed = internal::ParseStunMessage(bytes);
  // Invalid messages are only counted here; Housekeeping logs the count and resets it.
  if (!parsed.message) {
    ++invalid_messages_;
    RTC_LOG(LS_VERBOSE) << "Received invalid STUN message on TURN connection "
                        << connection->id() << ": " << parsed.error;
    return;
  }
  const StunMessage& message = *parsed.message;
  // Indications are never answered, and only Send indications are acted on.
  if (message.message_class() == internal::kStunIndication) {
    if (message.type() == internal::TURN_SEND_INDICATION)
      HandleSendIndication(connection, message);
    return;
  }
  // Responses and error responses from the client are ignored.
  if (message.message_class() != internal::kStunRequest)
    return;
  // Binding requests are answered without credentials, so a client can learn its mapped address
  // before authenticating.
  if (message.type() == internal::STUN_BINDING_REQUEST) {
    HandleBindingRequest(connection, message);
    return;
  }
  // When Authenticate fails, it has already sent the error or challenge response itself.
  if (!Authenticate(connection, message, bytes))
    return;
  switch (message.type()) {
    case internal::TURN_ALLOCATE_REQUEST:
      HandleAllocateRequest(connection, message);
      break;
    case internal::TURN_REFRESH_REQUEST:
      HandleRefreshRequest(connection, message);
      break;
    case internal::TURN_CREATE_PERMISSION_REQUEST:
      HandleCreatePermissionRequest(connection, message);
      break;
    case internal::TURN_CHANNEL_BIND_REQUEST:
      HandleChannelBindRequest(connection, message);
      break;
    default:
      SendError(connection, message, internal::STUN_ERROR_BAD_REQUEST);
      break;
  }
}

// Reached from the connection's closed callback and from Housekeeping. A second call for the same
// connection finds no entry and returns.
void TurnServer::CloseConnection(Connection* connection) {
  const auto it = connections_.find(connection);
  if (it == connections_.end())
    return;
  RTC_LOG(LS_INFO) << "TURN connection " << connection->id() << " from "
                   << connection->remote_address().ToString() << " ends";
  connection->Close();
  // The relay socket goes now; the connection object once its callbacks have
  // returned.
  connection->set_allocation(nullptr);
  // Several connections may pile up in closed_connections_ before a cleanup task runs; each task
  // clears all of them.
  closed_connections_.push_back(std::move(it->second));
  connections_.erase(it);
  thread_->PostTask([this, alive = alive_] {
    if (alive->alive)
      closed_connections_.clear();
  });
}

// Expiry is checked lazily, on each frame and on each housekeeping pass. An expiry equal to now
// counts as expired.
void TurnServer::ExpireAllocation(Connection* connection) {
  internal::TurnAllocation* allocation = connection->allocation();
  if (!allocation || allocation->expires_ms() > Now())
    return;
  RTC_LOG(LS_INFO) << "TURN allocation "
                   << allocation->relayed_address().ToString()
                   << " of connection " << connection->id() << " expired";
  connection->set_allocation(nullptr);
}

void TurnServer::ScheduleHousekeeping() {
  // alive_ is reference-counted and captured by value, so a task that runs after destruction still
  // reads a valid flag and stops.
  thread_->PostDelayedTask(
      [this, alive = alive_] {
        if (!alive->alive)
          return;
        Housekeeping();
        ScheduleHousekeeping();
      },
      kHousekeepingInterval);
}

void TurnServer::Housekeeping() {
  RTC_DCHECK(thread_->IsCurrent());
  if (invalid_messages_ > 0) {
    RTC_LOG(LS_WARNING) << "TURN server dropped " << invalid_messages_
                        << " invalid STUN messages in the last second";
    invalid_messages_ = 0;
  }
  const int64_t now_ms = Now();
  // Idle connections are collected first because CloseConnection erases from connections_, which
  // would break this loop.
  std::vector<Connection*> idle;
  for (const auto& [raw, connection] : connections_) {
    ExpireAllocation(raw);
    // A connection that still holds an allocation is never closed for idleness. Its permissions
    // and channels are pruned instead. Only once the allocation has expired above does the idle
    // check apply.
    if (internal::TurnAllocation* allocation = connection->allocation()) {
      allocation->RemoveExpired(now_ms);
    } else if (now_ms - connection->last_received_ms() >
               kIdleConnectionTimeoutMs) {
      idle.push_back(raw);
    }
  }
  for (Connection* connection : idle)
    CloseConnection(connection);
}

}  // namespace cricket
