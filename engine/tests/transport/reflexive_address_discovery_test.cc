// The shared transport asking STUN servers for its sockets' addresses, over
// loopback inside a private network namespace (see run_in_netns.sh): the
// engine's own STUN server, and a scripted one for the answers a real server
// never sends.

#include "transport/reflexive_address_discovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "p2p/base/stun_server.h"
#include "rtc_base/checks.h"
#include "rtc_base/thread.h"
#include "transport/fake_stun_server.h"
#include "transport/shared_transport.h"
#include "transport/transport_hub.h"

namespace webrtc::internal {
namespace {

using test::FakeStunServer;
using Mappings = std::vector<ReflexiveAddressDiscovery::Mapping>;

constexpr int64_t kWaitMs = 30'000;
constexpr auto kWait = std::chrono::milliseconds(kWaitMs);

UdpAddress Address(const std::string& ip, uint16_t port) {
  return *UdpAddress::FromIpAndPort(ip, port);
}

template <typename Condition>
bool WaitUntil(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A transport hub on 127.0.0.1 whose discovery asks `servers`.
std::shared_ptr<TransportHub> StartHub(const std::vector<UdpAddress>& servers) {
  std::string error;
  std::shared_ptr<TransportHub> hub =
      TransportHub::Create({"127.0.0.1"}, 0, 65535, &error);
  EXPECT_TRUE(hub) << error;
  if (hub) {
    hub->loop().Post(
        [raw = hub.get(), servers] { raw->discovery().Start(servers); });
  }
  return hub;
}

bool DiscoveryPending(TransportHub& hub) {
  bool pending = false;
  hub.BlockingCall([&] { pending = hub.discovery().pending(); });
  return pending;
}

// The engine's STUN server on 127.0.0.1, on a thread of its own.
class EngineStunServer {
 public:
  EngineStunServer() : thread_(rtc::Thread::CreateWithSocketServer()) {
    thread_->Start();
    thread_->BlockingCall([this] {
      rtc::AsyncUDPSocket* socket = rtc::AsyncUDPSocket::Create(
          thread_->socketserver(), rtc::SocketAddress("127.0.0.1", 0));
      RTC_CHECK(socket);
      port_ = socket->GetLocalAddress().port();
      server_ = std::make_unique<cricket::StunServer>(socket);
    });
  }
  ~EngineStunServer() {
    thread_->BlockingCall([this] { server_.reset(); });
  }
  uint16_t port() const { return port_; }

 private:
  std::unique_ptr<rtc::Thread> thread_;
  std::unique_ptr<cricket::StunServer> server_;
  uint16_t port_ = 0;
};

TEST(ReflexiveAddressDiscoveryTest, TheEngineStunServerSeesTheSocketItself) {
  EngineStunServer server;
  // The same server twice is asked once; this host's own server ("0.0.0.0")
  // is not asked at all.
  const std::vector<UdpAddress> servers =
      ResolveStunServers({{"127.0.0.1", server.port()},
                          {"0.0.0.0", server.port()},
                          {"127.0.0.1", server.port()}});
  ASSERT_EQ(servers, std::vector<UdpAddress>{Address("127.0.0.1",
                                                     server.port())});
  std::shared_ptr<TransportHub> hub = StartHub(servers);
  ASSERT_TRUE(hub);
  ASSERT_TRUE(hub->discovery().WaitUntilDone(kWaitMs));
  const UdpAddress socket = hub->loop().sockets().at(0).address;
  // Without a NAT between them the server sees the socket's own address,
  // which makes no candidate.
  EXPECT_EQ(hub->discovery().answers(), (Mappings{{socket, socket}}));
  EXPECT_TRUE(hub->discovery().mappings().empty());
}

TEST(ReflexiveAddressDiscoveryTest, OnlyTheAskedServersAnswerToItsRequestCounts) {
  FakeStunServer server;
  std::shared_ptr<TransportHub> hub = StartHub({server.address()});
  ASSERT_TRUE(hub);
  const UdpAddress socket = hub->loop().sockets().at(0).address;
  const std::optional<FakeStunServer::Request> request =
      server.NextRequest(kWait);
  ASSERT_TRUE(request);
  // Asked from the shared socket itself.
  EXPECT_EQ(request->from, socket);

  // Another transaction's answer, and the right one from an address that
  // was not asked: neither counts.
  const UdpAddress forged = Address("198.18.0.1", 40000);
  cricket::internal::StunMessage::TransactionId other_id = request->id;
  other_id.back() ^= 1;
  server.Send(socket, FakeStunServer::BindingResponse(other_id, forged));
  FakeStunServer stranger;
  stranger.Send(socket, FakeStunServer::BindingResponse(request->id, forged));
  ASSERT_TRUE(WaitUntil(
      [&] { return hub->loop().counters().datagrams_received >= 2; }));
  EXPECT_TRUE(DiscoveryPending(*hub));
  EXPECT_TRUE(hub->discovery().answers().empty());

  // The answer (to a retransmission: the transaction id stays).
  const UdpAddress mapped = Address("198.18.0.1", 40002);
  server.Send(socket, FakeStunServer::BindingResponse(request->id, mapped));
  ASSERT_TRUE(hub->discovery().WaitUntilDone(kWaitMs));
  EXPECT_EQ(hub->discovery().mappings(), (Mappings{{socket, mapped}}));
  // Later answers, even right ones, change nothing.
  const uint64_t received = hub->loop().counters().datagrams_received;
  server.Send(socket, FakeStunServer::BindingResponse(request->id, forged));
  ASSERT_TRUE(WaitUntil([&] {
    return hub->loop().counters().datagrams_received > received;
  }));
  EXPECT_FALSE(DiscoveryPending(*hub));
  EXPECT_EQ(hub->discovery().mappings(), (Mappings{{socket, mapped}}));
}

TEST(ReflexiveAddressDiscoveryTest, ASilentServerGetsFourRequestsAndNoCandidate) {
  FakeStunServer server;
  std::shared_ptr<TransportHub> hub = StartHub({server.address()});
  ASSERT_TRUE(hub);
  ASSERT_TRUE(hub->discovery().WaitUntilDone(kWaitMs));
  EXPECT_TRUE(hub->discovery().answers().empty());
  // Sent, then retransmitted three times in the same transaction; nothing
  // after giving up.
  std::vector<FakeStunServer::Request> requests;
  while (std::optional<FakeStunServer::Request> request =
             server.NextRequest(std::chrono::milliseconds(200))) {
    requests.push_back(*request);
  }
  ASSERT_EQ(requests.size(), ReflexiveAddressDiscovery::kRetransmitDelaysMs.size());
  for (const FakeStunServer::Request& request : requests)
    EXPECT_EQ(request.id, requests.front().id);
}

TEST(ReflexiveAddressDiscoveryTest, ASilentServerDelaysAnswersBoundedly) {
  FakeStunServer server;
  SharedTransport::Config config;
  config.addresses = {"127.0.0.1"};
  config.stun_servers = {{"127.0.0.1", server.address().port()}};
  std::string error;
  // Going away while the servers are being resolved or asked.
  ASSERT_TRUE(SharedTransport::Create(config, &error)) << error;

  std::unique_ptr<SharedTransport> transport =
      SharedTransport::Create(config, &error);
  ASSERT_TRUE(transport) << error;
  ASSERT_TRUE(server.NextRequest(kWait));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(transport->reflexive_addresses().empty());
  // About a second after creation at most; far less than a hang.
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(SharedTransport::kDiscoveryWaitMs) +
                std::chrono::seconds(4));
  transport.reset();
}

}  // namespace
}  // namespace webrtc::internal
