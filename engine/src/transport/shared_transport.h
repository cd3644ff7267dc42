#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "transport/dtls_certificate.h"
#include "transport/reflexive_address_discovery.h"
#include "transport/transport_connection.h"
#include "transport/udp_address.h"

namespace webrtc::internal {

class TransportHub;

// The process's shared transport: the loop, its sockets, the DTLS certificate
// and the table that finds the connection of each datagram. Made once per
// process (or per factory); any thread may create connections. Destroying it
// closes the connections still open (without callbacks) and stops the loop;
// connections that outlive it do nothing more.
class SharedTransport {
 public:
  struct Config {
    std::vector<std::string> addresses;  // IP literals to bind
    int min_port = 0;
    int max_port = 65535;
    // Asked once, at creation, for the sockets' server-reflexive addresses.
    std::vector<StunServerAddress> stun_servers;
  };
  // How long after creation answers may wait for those addresses.
  static constexpr int64_t kDiscoveryWaitMs = 1000;
  static std::unique_ptr<SharedTransport> Create(const Config& config,
                                                 std::string* error);
  ~SharedTransport();
  SharedTransport(const SharedTransport&) = delete;
  SharedTransport& operator=(const SharedTransport&) = delete;

  std::shared_ptr<const DtlsCertificate> certificate() const;
  // The bound sockets, for the host candidates of answers.
  std::vector<UdpAddress> local_addresses() const;
  // The bound sockets' addresses as the STUN servers see them, for the
  // server-reflexive candidates of answers. Until kDiscoveryWaitMs after
  // creation a call waits for the discovery to end (the first answers of a
  // fresh process); later ones return what was found without waiting.
  std::vector<ReflexiveAddressDiscovery::Mapping> reflexive_addresses() const;

  std::shared_ptr<TransportConnection> CreateConnection(
      TransportConnection::Config config,
      TransportConnection::Callbacks callbacks);

  // The ICE credentials of an offer of ours. A peer checks as soon as it has
  // the offer, before its answer reaches us: until the connection made with
  // these credentials starts, such checks are answered and kept for it (see
  // EarlyCheckTable). Destroying this object (any thread) withdraws them.
  class OfferedCredentials {
   public:
    OfferedCredentials(std::weak_ptr<TransportHub> hub, std::string ufrag);
    ~OfferedCredentials();
    OfferedCredentials(const OfferedCredentials&) = delete;
    OfferedCredentials& operator=(const OfferedCredentials&) = delete;

   private:
    const std::weak_ptr<TransportHub> hub_;
    const std::string ufrag_;
  };
  // Checks naming `local` are answered once this returns.
  std::unique_ptr<OfferedCredentials> Offer(const IceCredentials& local);

 private:
  explicit SharedTransport(std::shared_ptr<TransportHub> hub);
  // Resolves the servers on a thread of its own (names may take long), then
  // starts the discovery on the loop.
  void StartDiscovery(std::vector<StunServerAddress> servers);

  std::shared_ptr<TransportHub> hub_;
  const int64_t created_ms_;
  // Last: joined before the hub it posts to goes.
  std::jthread resolver_;
};

}  // namespace webrtc::internal
