#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/base/packet_socket_factory.h"
#include "p2p/base/protocol_type.h"
#include "rtc_base/ref_count.h"
#include "rtc_base/socket.h"
#include "rtc_base/socket_address.h"
#include "rtc_base/thread.h"

namespace cricket {

namespace internal {
class StunMessage;
class TurnNonce;
class TurnServerConnection;
}  // namespace internal

// A TURN relay server (RFC 5766) for clients on TCP. Relay sockets are UDP
// sockets made by the external socket factory on the external address. Every
// request but Binding must carry the long-term credentials (RFC 5389
// section 10.2) of the one user set with SetCredentials; without credentials
// nobody can allocate, so the server is never an open relay. Allocations are
// bounded per client IP and in total.
//
// Lives on `thread`: sockets, callbacks and destruction all happen there, and
// its message loop must serve the sockets.
class TurnServer {
 public:
  static constexpr char kDefaultRealm[] = "streaming-server";

  explicit TurnServer(rtc::Thread* thread);
  virtual ~TurnServer();
  TurnServer(const TurnServer&) = delete;
  TurnServer& operator=(const TurnServer&) = delete;

  // The realm sent to clients and mixed into the key; set it before the
  // credentials.
  void set_realm(std::string_view realm);
  const std::string& realm() const { return realm_; }
  // The user name and password clients must prove; an empty user name allows
  // nobody.
  void SetCredentials(std::string_view username, std::string_view password);
  void set_max_allocations(size_t count) { max_allocations_ = count; }
  void set_max_allocations_per_client(size_t count) {
    max_allocations_per_client_ = count;
  }

  // Takes ownership of a listening socket. Only PROTO_TCP is served.
  void AddInternalServerSocket(rtc::Socket* socket, ProtocolType proto);
  // Takes ownership of the factory; relay sockets are bound to
  // external_address's IP (port 0 lets the system choose).
  void SetExternalSocketFactory(rtc::PacketSocketFactory* factory,
                                const rtc::SocketAddress& external_address);

  // Tests relay between sockets on loopback, which peers may otherwise never
  // be.
  void set_allow_local_peers_for_testing(bool allow) {
    allow_local_peers_ = allow;
  }
  // Milliseconds of a monotonic clock; tests move time without waiting.
  void set_clock_for_testing(std::function<int64_t()> clock_ms);

  size_t allocation_count() const;
  size_t connection_count() const { return connections_.size(); }

 private:
  using Connection = internal::TurnServerConnection;
  struct AliveFlag {
    bool alive = true;
  };

  void OnAcceptEvent(rtc::Socket* listener);
  void OnFrame(Connection* connection,
               int kind,
               std::span<const uint8_t> frame);
  void OnStunMessage(Connection* connection, std::span<const uint8_t> bytes);
  void OnChannelData(Connection* connection, std::span<const uint8_t> frame);

  // Checks the long-term credentials; on failure it has already answered.
  bool Authenticate(Connection* connection,
                    const internal::StunMessage& request,
                    std::span<const uint8_t> bytes);
  void HandleBindingRequest(Connection* connection,
                            const internal::StunMessage& request);
  void HandleAllocateRequest(Connection* connection,
                             const internal::StunMessage& request);
  // A UDP socket on the external address, or on every interface when that
  // address is unspecified or not this machine's.
  std::unique_ptr<rtc::AsyncPacketSocket> CreateRelaySocket(
      Connection* connection);
  void HandleRefreshRequest(Connection* connection,
                            const internal::StunMessage& request);
  // Peers on loopback, link-local, unspecified, multicast addresses and the
  // server's own addresses get 403: the relay is no way into this host.
  bool IsForbiddenPeer(const rtc::IPAddress& ip) const;
  void HandleCreatePermissionRequest(Connection* connection,
                                     const internal::StunMessage& request);
  void HandleChannelBindRequest(Connection* connection,
                                const internal::StunMessage& request);
  void HandleSendIndication(Connection* connection,
                            const internal::StunMessage& indication);

  // Responses to authenticated requests carry MESSAGE-INTEGRITY.
  void SendWithIntegrity(Connection* connection,
                         internal::StunMessage& response);
  void SendError(Connection* connection,
                 const internal::StunMessage& request,
                 int code,
                 bool authenticated = true);
  // 401 and 438 carry a fresh NONCE and the REALM.
  void SendChallenge(Connection* connection,
                     const internal::StunMessage& request,
                     int code);

  size_t AllocationsOf(const rtc::IPAddress& client) const;
  size_t ConnectionsOf(const rtc::IPAddress& client) const;
  // Destruction waits for a task of its own: the connection may be inside its
  // socket's callback.
  void CloseConnection(Connection* connection);
  void ScheduleHousekeeping();
  void Housekeeping();

  int64_t Now() const { return clock_ms_(); }
  // Drops the connection's allocation once its lifetime is over.
  void ExpireAllocation(Connection* connection);

  rtc::Thread* const thread_;
  std::function<int64_t()> clock_ms_;
  std::string realm_ = kDefaultRealm;
  std::string username_;
  std::string password_;
  std::optional<std::array<uint8_t, 16>> key_;  // MD5(username:realm:password)
  std::unique_ptr<internal::TurnNonce> nonce_;
  size_t max_allocations_ = 128;
  size_t max_allocations_per_client_ = 8;
  size_t max_connections_ = 512;
  size_t max_connections_per_client_ = 32;
  uint64_t next_connection_id_ = 1;
  uint64_t invalid_messages_ = 0;  // summarised once a second
  bool allow_local_peers_ = false;

  std::vector<std::unique_ptr<rtc::Socket>> listeners_;
  std::unique_ptr<rtc::PacketSocketFactory> external_socket_factory_;
  rtc::SocketAddress external_address_;
  // Connections (and with them the allocations and relay sockets) go before the
  // factory.
  std::map<Connection*, std::unique_ptr<Connection>> connections_;
  std::vector<std::unique_ptr<Connection>> closed_connections_;
  rtc::scoped_refptr<rtc::FinalRefCountedObject<AliveFlag>> alive_;
};

}  // namespace cricket
