// A viewer's connection on the shared transport against a hostile peer over
// loopback, inside a private network namespace: nominations of addresses
// that may not be the peer's, checks under another caller's ufrag from a
// viewer's address (connected, or in its DTLS handshake), and
// unauthenticated checks from many sources.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "p2p/base/stun_message.h"
#include "rtc_base/time_utils.h"
#include "rtp/rtp_packetizer.h"
#include "transport/connection_observer.h"
#include "transport/ice_path_validator.h"
#include "transport/scripted_peer.h"
#include "transport/shared_transport.h"
#include "transport/stun_error_limiter.h"
#include "transport/transport_connection.h"

namespace webrtc::test {
namespace {

namespace stun = cricket::internal;
using internal::DtlsRole;
using internal::IceCredentials;
using internal::SharedTransport;
using internal::UdpAddress;
using PortTraffic = ScriptedPeer::PortTraffic;
using Received = ScriptedPeer::Received;
using State = TransportConnection::State;

constexpr char kLocalAddress[] = "127.0.0.1";
constexpr uint32_t kVideoSsrc = 0x0badcafe;
constexpr uint32_t kPeerSsrc = 0x00feed01;

// Waits (bounded) until `done` holds for the connection's stats.
bool WaitForStats(
    const TransportConnection& connection,
    const std::function<bool(const TransportConnection::Stats&)>& done) {
  const int64_t give_up_ms = rtc::TimeMillis() + 20'000;
  while (!done(connection.GetStats())) {
    if (rtc::TimeMillis() > give_up_ms)
      return false;
    std::this_thread::yield();
  }
  return true;
}

class TransportConnectionHostilePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    transport_ = LoopbackTransport(kLocalAddress, &error);
    ASSERT_TRUE(transport_) << error;
    server_ = transport_->local_addresses().front();
    peer_ = std::make_unique<ScriptedPeer>(
        kLocalAddress, server_, transport_->certificate()->fingerprint());
    connection_ = StartConnection(local_ice_, observer_);
  }

  void TearDown() override {
    for (const auto& connection : {connection_, other_})
      if (connection)
        connection->Close();
  }

  std::shared_ptr<TransportConnection> StartConnection(
      const IceCredentials& local_ice,
      ConnectionObserver& observer) {
    std::shared_ptr<TransportConnection> connection =
        transport_->CreateConnection(
            peer_->ConnectionConfig(local_ice, DtlsRole::kServer),
            observer.MakeCallbacks());
    TransportConnection::SendStreamConfig stream;
    stream.rtp.ssrc = kVideoSsrc;
    stream.rtp.payload_type = 96;
    stream.rtp.cname = "hostile-peer-test";
    connection->AddSendStream(stream);
    connection->Start();
    return connection;
  }

  // ICE (nominated at once) and DTLS, then the first media.
  void ConnectPeer() {
    peer_->StartDtls();
    peer_->SendBindingRequest(local_ice_.ufrag, local_ice_.pwd,
                              /*use_candidate=*/true);
    ASSERT_TRUE(peer_->PumpUntil(
        [](const Received& received) { return received.dtls_connected; }));
    ASSERT_TRUE(observer_.WaitFor([](const ConnectionObserver::Seen& seen) {
      return seen.state == State::kConnected;
    }));
    viewer_address_ = *connection_->GetStats().remote_address;
    ExpectMediaAtViewer();
  }

  // A frame reaches the viewer.
  void ExpectMediaAtViewer() {
    const size_t before = peer_->received().rtp_sequence_numbers.size();
    SendFrame();
    EXPECT_TRUE(peer_->PumpUntil([before](const Received& received) {
      return received.rtp_sequence_numbers.size() > before;
    }));
  }

  void SendFrame() {
    const auto packetizer = internal::RtpPacketizer::Create(
        "VP8", internal::RtpPacketizer::kDefaultMaxPayloadSize);
    connection_->SendFrame(
        kVideoSsrc,
        std::make_shared<const std::vector<internal::RtpPayload>>(
            packetizer->Packetize(std::vector<uint8_t>(1000, 0x5a), true)),
        rtp_timestamp_ += 3000);
  }

  const IceCredentials local_ice_ = IceCredentials::Generate();
  std::unique_ptr<SharedTransport> transport_;
  UdpAddress server_;
  std::unique_ptr<ScriptedPeer> peer_;
  ConnectionObserver observer_;
  std::shared_ptr<TransportConnection> connection_;
  std::shared_ptr<TransportConnection> other_;
  std::string viewer_address_;
  uint32_t rtp_timestamp_ = 0;
};

// A peer holding the credentials nominates an address that never answers
// (as a forged source does): it gets our few binding requests, never media,
// and the viewer keeps its media. Its check is no sign of the viewer's life.
TEST_F(TransportConnectionHostilePeerTest,
       NominatedAddressThatNeverAnswersGetsOnlyAFewChecks) {
  ConnectPeer();
  const int64_t heard_ms = connection_->GetStats().last_packet_received_ms;
  // The check below comes at a later millisecond than anything before.
  while (rtc::TimeMillis() <= heard_ms)
    std::this_thread::yield();
  const size_t silent = peer_->SendBindingRequestFromNewPort(
      local_ice_.ufrag, local_ice_.pwd, /*use_candidate=*/true);
  ASSERT_TRUE(peer_->PumpPortUntil(
      silent, /*answer=*/false, [](const PortTraffic& traffic) {
        return traffic.binding_requests ==
               internal::IcePathValidator::kTransmissions;
      }));
  ExpectMediaAtViewer();
  const PortTraffic traffic = peer_->DrainPort(silent, /*answer=*/false);
  EXPECT_EQ(traffic.binding_requests,
            internal::IcePathValidator::kTransmissions);
  EXPECT_EQ(traffic.other_stun, 1);  // the answer to its check
  EXPECT_EQ(traffic.rtp_or_rtcp, 0);
  const TransportConnection::Stats stats = connection_->GetStats();
  EXPECT_EQ(stats.remote_address, viewer_address_);
  EXPECT_EQ(stats.last_packet_received_ms, heard_ms);
}

// The same nomination from an address that answers as a browser does: the
// media moves there.
TEST_F(TransportConnectionHostilePeerTest,
       NominatedAddressThatAnswersGetsMedia) {
  ConnectPeer();
  const size_t port = peer_->SendBindingRequestFromNewPort(
      local_ice_.ufrag, local_ice_.pwd, /*use_candidate=*/true);
  ASSERT_TRUE(peer_->PumpPortUntil(
      port, /*answer=*/true,
      [](const PortTraffic& traffic) { return traffic.binding_requests > 0; }));
  const std::string moved = peer_->PortAddress(port).ToString();
  ASSERT_TRUE(WaitForStats(*connection_, [&](const auto& stats) {
    return stats.remote_address == moved;
  }));
  SendFrame();
  EXPECT_TRUE(peer_->PumpPortUntil(
      port, /*answer=*/true,
      [](const PortTraffic& traffic) { return traffic.rtp_or_rtcp > 0; }));
}

// Another connection's check (its credentials are the attacker's own) sent
// from the viewer's address: the viewer's datagrams still reach the viewer's
// connection, and the other connection takes no pair there.
TEST_F(TransportConnectionHostilePeerTest,
       CheckUnderAnotherUfragFromAViewersAddressLeavesItsRouting) {
  ConnectPeer();
  const IceCredentials attacker = IceCredentials::Generate();
  ConnectionObserver attacker_observer;
  other_ = StartConnection(attacker, attacker_observer);
  peer_->SendBindingRequest(attacker.ufrag, attacker.pwd,
                            /*use_candidate=*/true);
  peer_->SendRtcp(rtcp::Compound(
      {rtcp::ReceiverReport(kPeerSsrc), rtcp::Pli(kPeerSsrc, kVideoSsrc)}));
  ASSERT_TRUE(observer_.WaitFor([](const ConnectionObserver::Seen& seen) {
    return !seen.key_frame_requests.empty();
  }));
  EXPECT_EQ(other_->GetStats().remote_address, std::nullopt);
  EXPECT_NE(other_->GetStats().ice_state, IceLiteAgent::State::kConnected);
  ExpectMediaAtViewer();
}

// Another caller's checks from the address of a viewer whose DTLS handshake
// is under way (its ClientHello reached its connection, the rest of the
// handshake has yet to come): the address stays the viewer's, so that the
// rest of its handshake reaches its own connection.
TEST_F(TransportConnectionHostilePeerTest,
       CheckUnderAnotherUfragCannotTakeAnAddressInAHandshake) {
  peer_->SendBindingRequest(local_ice_.ufrag, local_ice_.pwd,
                            /*use_candidate=*/true);
  ASSERT_TRUE(peer_->PumpUntil(
      [](const Received& received) { return received.binding_responses; }));
  const uint64_t before = connection_->GetStats().packets_received;
  peer_->StartDtls();
  // The ClientHello arrived; the server's flight waits unread at the viewer.
  ASSERT_TRUE(WaitForStats(*connection_, [before](const auto& stats) {
    return stats.packets_received > before;
  }));
  const IceCredentials attacker = IceCredentials::Generate();
  ConnectionObserver attacker_observer;
  other_ = StartConnection(attacker, attacker_observer);
  for (int i = 0; i < 4; ++i) {
    peer_->SendBindingRequest(attacker.ufrag, attacker.pwd,
                              /*use_candidate=*/true);
  }
  ASSERT_TRUE(peer_->PumpUntil(
      [](const Received& received) { return received.dtls_connected; }));
  ASSERT_TRUE(observer_.WaitFor([](const ConnectionObserver::Seen& seen) {
    return seen.state == State::kConnected;
  }));
  ExpectMediaAtViewer();
  // The attacker's checks were not answered.
  EXPECT_EQ(peer_->received().binding_responses, 1);
  EXPECT_EQ(other_->GetStats().remote_address, std::nullopt);
}

// The same check sent before the viewer comes: it reserves nothing, and the
// viewer connects from that address.
TEST_F(TransportConnectionHostilePeerTest, ACheckReservesNoAddressForAViewer) {
  const IceCredentials attacker = IceCredentials::Generate();
  ConnectionObserver attacker_observer;
  other_ = StartConnection(attacker, attacker_observer);
  peer_->SendBindingRequest(attacker.ufrag, attacker.pwd,
                            /*use_candidate=*/true);
  ASSERT_TRUE(peer_->PumpUntil(
      [](const Received& received) { return received.binding_responses; }));
  // The viewer's check first, so that its ClientHello goes to its own
  // connection.
  peer_->SendBindingRequest(local_ice_.ufrag, local_ice_.pwd,
                            /*use_candidate=*/true);
  ASSERT_TRUE(peer_->PumpUntil([](const Received& received) {
    return received.binding_responses == 2;
  }));
  peer_->StartDtls();
  ASSERT_TRUE(peer_->PumpUntil(
      [](const Received& received) { return received.dtls_connected; }));
  ASSERT_TRUE(observer_.WaitFor([](const ConnectionObserver::Seen& seen) {
    return seen.state == State::kConnected;
  }));
  ExpectMediaAtViewer();
}

// Requests that name a live ufrag but carry no MESSAGE-INTEGRITY, from many
// source addresses (in the namespace all of 127/8 is this host's): each source
// gets a bounded number of error answers.
TEST_F(TransportConnectionHostilePeerTest,
       ErrorAnswersToUnverifiedSourcesAreBoundedPerSource) {
  constexpr int kSources = 32;
  constexpr int kRounds = 12;
  std::vector<int> sources;
  for (int i = 0; i < kSources; ++i) {
    sources.push_back(BindUdpSocket("127.0.1." + std::to_string(i + 1)));
    ASSERT_GE(sources.back(), 0);
  }
  stun::StunMessage request(
      stun::STUN_BINDING_REQUEST,
      {0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  request.AddByteString(stun::STUN_ATTR_USERNAME, local_ice_.ufrag + ":peer");
  const std::vector<uint8_t> unsigned_check = request.Write();
  const int64_t start_ms = rtc::TimeMillis();
  for (int round = 0; round < kRounds; ++round) {
    for (const int fd : sources) {
      sendto(fd, unsigned_check.data(), unsigned_check.size(), 0,
             server_.sockaddr_ptr(), server_.sockaddr_length());
    }
  }
  // The viewer's own check comes after them, and so does its answer.
  peer_->SendBindingRequest(local_ice_.ufrag, local_ice_.pwd, false);
  ASSERT_TRUE(peer_->PumpUntil(
      [](const Received& received) { return received.binding_responses; }));
  const double seconds =
      static_cast<double>(rtc::TimeMillis() - start_ms) / 1000;
  const int bound =
      static_cast<int>(internal::StunErrorLimiter::kBurst +
                       internal::StunErrorLimiter::kPerSecond * seconds);
  for (const int fd : sources) {
    int answers = 0;
    std::array<uint8_t, 512> buffer;
    ssize_t size = 0;
    while ((size = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0) {
      const auto parsed = stun::ParseStunMessage(
          std::span(buffer.data(), static_cast<size_t>(size)));
      answers += parsed.message &&
                 parsed.message->type() == stun::STUN_BINDING_ERROR_RESPONSE &&
                 parsed.message->GetErrorCode()->code == 400;
    }
    EXPECT_GE(answers, 1);
    EXPECT_LE(answers, bound);
    close(fd);
  }
}

}  // namespace
}  // namespace webrtc::test
