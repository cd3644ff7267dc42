// A viewer's connection on the shared transport against a hostile peer over
// loopback, inside a private network namespace: nominations of addresses
// that may not be the peer's, checks under another caller's ufrag from a
// viewer's address (connected, or in its DTLS handshake), unauthenticated
// checks from many sources, and datagrams forged in a viewer's name (as
// anyone who knows its address can send them).

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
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
#include "transport/dtls_transport.h"
#include "transport/remote_ssrc_gate.h"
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
      ConnectionObserver& observer,
      DtlsRole role = DtlsRole::kServer) {
    std::shared_ptr<TransportConnection> connection =
        transport_->CreateConnection(
            peer_->ConnectionConfig(local_ice, role),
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

// A plaintext DTLS alert in the viewer's name, before its ClientHello and
// again after our first flight, ends nothing: the viewer connects and gets
// media.
TEST_F(TransportConnectionHostilePeerTest,
       ForgedAlertsDoNotEndAViewersHandshake) {
  // handshake_failure, epoch 0.
  const std::vector<uint8_t> alert = {21, 254, 253, 0, 0, 0, 0, 0,
                                      0,  0,   1,   0, 2, 2, 40};
  peer_->SendBindingRequest(local_ice_.ufrag, local_ice_.pwd,
                            /*use_candidate=*/true);
  ASSERT_TRUE(peer_->PumpUntil(
      [](const Received& received) { return received.binding_responses; }));
  peer_->SendRaw(alert);
  peer_->StartDtls();
  int alerted_after = 0;
  ASSERT_TRUE(peer_->PumpUntil([&](const Received& received) {
    if (received.dtls_datagrams > alerted_after) {
      peer_->SendRaw(alert);
      alerted_after = received.dtls_datagrams;
    }
    return received.dtls_connected || !received.dtls_failure.empty();
  }));
  EXPECT_TRUE(peer_->received().dtls_connected);
  ASSERT_TRUE(observer_.WaitFor([](const ConnectionObserver::Seen& seen) {
    return seen.state != State::kNew && seen.state != State::kConnecting;
  }));
  EXPECT_EQ(observer_.seen().state, State::kConnected);
  ExpectMediaAtViewer();
}

// Datagrams from the viewer's address that prove nothing are no sign of its
// life; what authenticates is.
TEST_F(TransportConnectionHostilePeerTest,
       OnlyAuthenticatedDatagramsKeepAViewerAlive) {
  ConnectPeer();
  const std::vector<uint8_t> report = rtcp::ReceiverReport(kPeerSsrc);
  const std::vector<uint8_t> authentic = peer_->ProtectRtcp(report);
  ASSERT_FALSE(authentic.empty());
  std::vector<uint8_t> forged_rtcp = peer_->ProtectRtcp(report);
  forged_rtcp.back() ^= 0x01;
  // Application data at the connection's epoch, its MAC made up.
  std::vector<uint8_t> forged_record = {23, 254, 253, 0, 1, 0, 0, 0,
                                        0,  0,   9,   0, 40};
  forged_record.resize(forged_record.size() + 40, 0x5a);
  stun::StunMessage check(
      stun::STUN_BINDING_REQUEST,
      {0x21, 0x12, 0xa4, 0x42, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
  check.AddByteString(stun::STUN_ATTR_USERNAME,
                      local_ice_.ufrag + ":" + ScriptedPeer::kUfrag);
  check.AddUInt64(stun::STUN_ATTR_ICE_CONTROLLING, 1);
  const std::string wrong_pwd = "not-the-password-at-all!";
  const std::vector<uint8_t> wrongly_signed = check.Write(
      std::span(reinterpret_cast<const uint8_t*>(wrong_pwd.data()),
                wrong_pwd.size()),
      /*fingerprint=*/true);
  const std::vector<uint8_t> unsigned_check = check.Write();

  // Each is sent once the clock moved past the last sign of life, and waited
  // for in the count of datagrams received.
  const auto send_and_wait = [&](const std::vector<uint8_t>& datagram) {
    const TransportConnection::Stats before = connection_->GetStats();
    while (rtc::TimeMillis() <= before.last_packet_received_ms + 1)
      std::this_thread::yield();
    peer_->SendRaw(datagram);
    EXPECT_TRUE(WaitForStats(*connection_, [&](const auto& stats) {
      return stats.packets_received > before.packets_received;
    }));
    return before.last_packet_received_ms;
  };
  send_and_wait(authentic);
  struct Case {
    const char* name;
    const std::vector<uint8_t>& datagram;
  };
  const Case cases[] = {
      {"SRTCP that fails authentication", forged_rtcp},
      {"SRTCP replayed", authentic},
      {"DTLS record with a made-up MAC", forged_record},
      {"check signed with another password", wrongly_signed},
      {"check without integrity", unsigned_check},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t heard_ms = send_and_wait(c.datagram);
    EXPECT_EQ(connection_->GetStats().last_packet_received_ms, heard_ms);
  }
  const int64_t heard_ms = send_and_wait(peer_->ProtectRtcp(report));
  EXPECT_GT(connection_->GetStats().last_packet_received_ms, heard_ms)
      << "authentic SRTCP";
  EXPECT_EQ(connection_->GetStats().state, State::kConnected);
}

// Forged SRTCP in the viewer's name, twice its rate of RTCP at once, spends
// none of that rate: the viewer's own key-frame request right after it is
// handled.
TEST_F(TransportConnectionHostilePeerTest,
       ForgedRtcpLeavesTheViewersRateOfRtcpWhole) {
  constexpr int kForged = 2 * internal::RemoteSsrcGate::kMaxRtcpPerSecond;
  static_assert(kForged < TransportConnection::kRtcpAttemptBurst);
  ConnectPeer();
  const std::vector<uint8_t> report = rtcp::ReceiverReport(kPeerSsrc);
  std::vector<uint8_t> forged = peer_->ProtectRtcp(report);
  ASSERT_FALSE(forged.empty());
  forged.back() ^= 0x01;
  for (int i = 0; i < kForged; ++i)
    peer_->SendRaw(forged);
  peer_->SendRtcp(rtcp::Compound({report, rtcp::Pli(kPeerSsrc, kVideoSsrc)}));
  EXPECT_TRUE(observer_.WaitFor([](const ConnectionObserver::Seen& seen) {
    return !seen.key_frame_requests.empty();
  }));
  EXPECT_GE(connection_->GetStats().rtcp_packets_dropped,
            static_cast<uint64_t>(kForged));
}

// One check and one ClientHello in the name of an address that never
// answers (a forged source) draw our flight there, resent only for
// TransportConnection::kDtlsAnswerWindowMs. Watches for 9 s: the resends
// come 1, 3 and 7 s after the first flight.
TEST_F(TransportConnectionHostilePeerTest,
       FlightsStopGoingToAnAddressThatNeverAnswers) {
  const size_t victim = peer_->SendBindingRequestFromNewPort(
      local_ice_.ufrag, local_ice_.pwd, /*use_candidate=*/true);
  std::vector<uint8_t> client_hello;
  internal::DtlsTransport::Callbacks callbacks;
  callbacks.send = [&client_hello](std::span<const uint8_t> datagram) {
    if (client_hello.empty())
      client_hello.assign(datagram.begin(), datagram.end());
  };
  std::string error;
  const std::unique_ptr<internal::DtlsTransport> forger =
      internal::DtlsTransport::Create(
          internal::DtlsCertificate::Generate(), DtlsRole::kClient, "sha-256",
          transport_->certificate()->fingerprint(), std::move(callbacks),
          &error);
  ASSERT_TRUE(forger) << error;
  forger->Start(rtc::TimeMillis());
  ASSERT_FALSE(client_hello.empty());
  ASSERT_TRUE(peer_->PumpPortUntil(
      victim, /*answer=*/false,
      [](const PortTraffic& traffic) { return traffic.other_stun > 0; }));
  peer_->SendRawFromPort(victim, client_hello);
  ASSERT_TRUE(peer_->PumpPortUntil(
      victim, /*answer=*/false,
      [](const PortTraffic& traffic) { return traffic.dtls > 0; }));
  const int64_t watch_until_ms = rtc::TimeMillis() + 9'000;
  while (rtc::TimeMillis() < watch_until_ms) {
    peer_->DrainPort(victim, /*answer=*/false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const PortTraffic traffic = peer_->DrainPort(victim, /*answer=*/false);
  EXPECT_LT(traffic.last_dtls_ms - traffic.first_dtls_ms,
            TransportConnection::kDtlsAnswerWindowMs + 1'000)
      << traffic.dtls << " DTLS datagrams";
}

// As the DTLS client, the connection's ClientHellos to a viewer whose
// network lost them stop after kDtlsAnswerWindowMs, as to any address that
// does not answer; the viewer's next signed check (a DTLS server waits, it
// sends nothing of DTLS) has them sent again, and the viewer connects.
TEST_F(TransportConnectionHostilePeerTest,
       AsDtlsClientFlightsGoAgainOnTheViewersNextCheck) {
  const IceCredentials client_ice = IceCredentials::Generate();
  ConnectionObserver client_observer;
  peer_ = std::make_unique<ScriptedPeer>(
      kLocalAddress, server_, transport_->certificate()->fingerprint(),
      DtlsRole::kServer);
  other_ = StartConnection(client_ice, client_observer, DtlsRole::kClient);
  peer_->StartDtls();
  peer_->SendBindingRequest(client_ice.ufrag, client_ice.pwd,
                            /*use_candidate=*/true);
  // Everything until the flights stopped is lost.
  const int64_t lost_until_ms = rtc::TimeMillis() +
                                TransportConnection::kDtlsAnswerWindowMs +
                                1'500;
  int lost = 0;
  while (rtc::TimeMillis() < lost_until_ms) {
    lost += peer_->DiscardArrived();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  lost += peer_->DiscardArrived();
  EXPECT_GE(lost, 2) << "the check's answer and a ClientHello";
  peer_->SendBindingRequest(client_ice.ufrag, client_ice.pwd,
                            /*use_candidate=*/true);
  EXPECT_TRUE(peer_->PumpUntil(
      [](const Received& received) { return received.dtls_connected; }));
  EXPECT_TRUE(client_observer.WaitFor([](const ConnectionObserver::Seen& seen) {
    return seen.state == State::kConnected;
  }));
}

}  // namespace
}  // namespace webrtc::test
