/*
 * Builds the process's shared transport around a TransportHub and exposes its certificate, bound
 * sockets, discovered reflexive addresses and new connections. Create binds through the hub, logs
 * each local address and starts STUN discovery. With no servers the discovery starts on the hub's
 * loop at once. Otherwise the names are resolved on the resolver thread, which posts the result to
 * the loop. Offer registers early ICE checks through a blocking call on the hub, and the returned
 * OfferedCredentials holds only a weak reference, withdrawing the checks on its destruction if the
 * hub still exists.
 */
#include "transport/shared_transport.h"

#include <pthread.h>

#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "transport/transport_hub.h"

namespace webrtc::internal {

std::unique_ptr<SharedTransport> SharedTransport::Create(const Config& config,
                                                         std::string* error) {
  std::shared_ptr<TransportHub> hub = TransportHub::Create(
      config.addresses, config.min_port, config.max_port, error);
  if (!hub)
    return nullptr;
  std::unique_ptr<SharedTransport> transport(new SharedTransport(hub));
  for (const UdpAddress& address : transport->local_addresses())
    RTC_LOG(LS_INFO) << "Shared transport on " << address.ToString();
  transport->StartDiscovery(config.stun_servers);
  return transport;
}

SharedTransport::SharedTransport(std::shared_ptr<TransportHub> hub)
    : hub_(std::move(hub)), created_ms_(rtc::TimeMillis()) {}

void SharedTransport::StartDiscovery(std::vector<StunServerAddress> servers) {
  // The hub outlives the loop's tasks and this thread (joined first).
  TransportHub* hub = hub_.get();
  if (servers.empty()) {
    hub->loop().Post([hub] { hub->discovery().Start({}); });
    return;
  }
  // The jthread joins when destroyed; resolver_ is declared last, so it is destroyed first, while
  // hub_ still lives.
  resolver_ = std::jthread([hub, servers = std::move(servers)] {
    pthread_setname_np(pthread_self(), "stun-resolve");
    std::vector<UdpAddress> addresses = ResolveStunServers(servers);
    hub->loop().Post([hub, addresses = std::move(addresses)] {
      hub->discovery().Start(addresses);
    });
  });
}

SharedTransport::~SharedTransport() = default;

std::shared_ptr<const DtlsCertificate> SharedTransport::certificate() const {
  return hub_->certificate();
}

std::vector<UdpAddress> SharedTransport::local_addresses() const {
  std::vector<UdpAddress> addresses;
  for (const UdpSocketLoop::LocalSocket& socket : hub_->loop().sockets())
    addresses.push_back(socket.address);
  return addresses;
}

std::vector<ReflexiveAddressDiscovery::Mapping>
SharedTransport::reflexive_addresses() const {
  ReflexiveAddressDiscovery& discovery = hub_->discovery();
  // The wait is the time left until the deadline: created at 0 and called at 300 ms, it waits at
  // most 700 ms; called at 1500 ms it passes -500.
  discovery.WaitUntilDone(created_ms_ + kDiscoveryWaitMs - rtc::TimeMillis());
  return discovery.mappings();
}

std::shared_ptr<TransportConnection> SharedTransport::CreateConnection(
    TransportConnection::Config config,
    TransportConnection::Callbacks callbacks) {
  return std::make_shared<TransportConnection>(
      TransportConnection::ConstructionKey(), hub_, std::move(config),
      std::move(callbacks));
}

std::unique_ptr<SharedTransport::OfferedCredentials> SharedTransport::Offer(
    const IceCredentials& local) {
  // `local` is captured by reference, which relies on the call running the task before it returns;
  // then checks naming it are answered.
  hub_->BlockingCall([this, &local] { hub_->ExpectEarlyChecks(local); });
  return std::make_unique<OfferedCredentials>(hub_, local.ufrag);
}

SharedTransport::OfferedCredentials::OfferedCredentials(
    std::weak_ptr<TransportHub> hub,
    std::string ufrag)
    : hub_(std::move(hub)), ufrag_(std::move(ufrag)) {}

SharedTransport::OfferedCredentials::~OfferedCredentials() {
  // With the hub gone there is nothing left to withdraw.
  std::shared_ptr<TransportHub> hub = hub_.lock();
  if (!hub)
    return;
  // The loop runs or drops its tasks before the hub goes, and the task must
  // not hold the hub (it would be its last owner on the loop's own thread).
  TransportHub* const on_loop = hub.get();
  hub->loop().Post(
      [on_loop, ufrag = ufrag_] { on_loop->WithdrawEarlyChecks(ufrag); });
}

}  // namespace webrtc::internal
