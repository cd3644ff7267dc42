// A viewer's connection on the shared transport against a scripted peer over
// loopback, inside a private network namespace: what the peer's RTCP makes
// the connection do, what it ignores, and what its close sends.

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "transport/connection_observer.h"
#include "transport/scripted_peer.h"
#include "transport/shared_transport.h"
#include "rtp/rtp_packetizer.h"
#include "transport/transport_connection.h"

namespace webrtc::test {
namespace {

using internal::DtlsRole;
using internal::IceCredentials;
using internal::SharedTransport;
using State = TransportConnection::State;
using Received = ScriptedPeer::Received;

constexpr char kLocalAddress[] = "127.0.0.1";
constexpr uint32_t kVideoSsrc = 0x0badcafe;
constexpr uint32_t kPeerSsrc = 0x00feed01;

// A VP8 frame of `size` bytes, packetized as the shared encoder hands it to
// its connections.
internal::SharedRtpPayloads Vp8Frame(size_t size) {
  const auto packetizer = internal::RtpPacketizer::Create(
      "VP8", internal::RtpPacketizer::kDefaultMaxPayloadSize);
  return std::make_shared<const std::vector<internal::RtpPayload>>(
      packetizer->Packetize(std::vector<uint8_t>(size, 0x5a), true));
}

// Run with either DTLS role on our side (the parameter).
class TransportConnectionFeedbackTest
    : public ::testing::TestWithParam<DtlsRole> {
 protected:
  void SetUp() override {
    std::string error;
    transport_ = LoopbackTransport(kLocalAddress, &error);
    ASSERT_TRUE(transport_) << error;
    peer_ = std::make_unique<ScriptedPeer>(
        kLocalAddress, transport_->local_addresses().front(),
        transport_->certificate()->fingerprint(),
        GetParam() == DtlsRole::kServer ? DtlsRole::kClient
                                        : DtlsRole::kServer);

    connection_ = transport_->CreateConnection(
        peer_->ConnectionConfig(local_ice_, GetParam()),
        observer_.MakeCallbacks());
    TransportConnection::SendStreamConfig stream;
    stream.rtp.ssrc = kVideoSsrc;
    stream.rtp.payload_type = 96;
    stream.rtp.cname = "feedback-test";
    stream.rtp.nack = true;
    connection_->AddSendStream(stream);
    connection_->Start();
  }

  void TearDown() override {
    if (connection_)
      connection_->Close();
  }

  // ICE (the peer nominates at once) and DTLS, as a browser does. As the
  // DTLS client, the connection sends its ClientHello once its agent has a
  // pair.
  void ConnectPeer() {
    peer_->StartDtls();
    peer_->SendBindingRequest(local_ice_.ufrag, local_ice_.pwd,
                              /*use_candidate=*/true);
    ASSERT_TRUE(peer_->PumpUntil(
        [](const Received& received) { return received.binding_responses; }));
    ASSERT_TRUE(peer_->PumpUntil(
        [](const Received& received) { return received.dtls_connected; }));
    ASSERT_TRUE(observer_.WaitFor([](const ConnectionObserver::Seen& seen) {
      return seen.state == State::kConnected;
    }));
    EXPECT_EQ(observer_.seen().ice_state, IceLiteAgent::State::kConnected);
  }

  // Polls the connection's stats until `done` holds, at most 30 seconds.
  bool WaitForStats(
      const std::function<bool(const TransportConnection::Stats&)>& done) {
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done(connection_->GetStats())) {
      if (std::chrono::steady_clock::now() > give_up)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  void SendFrame(size_t size, uint32_t rtp_timestamp) {
    connection_->SendFrame(kVideoSsrc, Vp8Frame(size), rtp_timestamp);
  }

  const IceCredentials local_ice_ = IceCredentials::Generate();
  std::unique_ptr<SharedTransport> transport_;
  std::unique_ptr<ScriptedPeer> peer_;
  ConnectionObserver observer_;
  std::shared_ptr<TransportConnection> connection_;
};

TEST_P(TransportConnectionFeedbackTest, RtcpFromAnUnvalidatedAddressIsDropped) {
  ConnectPeer();
  // Properly protected, but from a port no binding request validated.
  peer_->SendRtcpFromStranger(
      rtcp::Compound({rtcp::ReceiverReport(kPeerSsrc),
                      rtcp::Pli(kPeerSsrc, kVideoSsrc),
                      rtcp::Bye(kPeerSsrc)}));
  // The peer's own hang-up comes after the stranger's packet to the same
  // socket: once it is seen, the stranger's was handled (and dropped).
  peer_->SendRtcp(rtcp::Compound(
      {rtcp::ReceiverReport(kPeerSsrc), rtcp::Bye(kPeerSsrc)}));
  ASSERT_TRUE(observer_.WaitFor(
      [](const ConnectionObserver::Seen& seen) { return seen.peer_byes > 0; }));
  EXPECT_EQ(observer_.seen().peer_byes, 1);
  EXPECT_TRUE(observer_.seen().key_frame_requests.empty());
  EXPECT_EQ(connection_->GetStats().plis_received, 0u);
}

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A hostile peer reports under a new sender SSRC in every packet: the
// connection keeps none of them beyond a handful, and still hears the peer's
// own SSRC afterwards.
TEST_P(TransportConnectionFeedbackTest, AFloodOfNewSsrcsStaysBounded) {
  ConnectPeer();
  peer_->SendRtcp(rtcp::Compound({rtcp::ReceiverReport(kPeerSsrc)}));
  ASSERT_TRUE(WaitForStats([](const TransportConnection::Stats& stats) {
    return stats.remote_ssrcs == 1;
  }));
  const size_t heap_before = HeapInUse();
  constexpr int kFlood = 30'000;
  // In batches the socket's buffer holds, each one handled before the next.
  constexpr int kBatch = 100;
  const uint64_t received_before = connection_->GetStats().packets_received;
  for (int sent = 0; sent < kFlood; sent += kBatch) {
    peer_->SendReportsOfNewSsrcs(0x10000000u + static_cast<uint32_t>(sent),
                                 kBatch);
    ASSERT_TRUE(WaitForStats([&](const TransportConnection::Stats& stats) {
      return stats.packets_received >= received_before + sent + kBatch;
    }));
  }
  const size_t growth = HeapInUse() - std::min(HeapInUse(), heap_before);
  EXPECT_LT(growth, 5u << 20);
  const TransportConnection::Stats stats = connection_->GetStats();
  EXPECT_LE(stats.remote_ssrcs, internal::RemoteSsrcGate::kMaxLearned);
  EXPECT_GE(stats.rtcp_packets_dropped,
            kFlood - internal::RemoteSsrcGate::kMaxLearned);

  peer_->SendRtcp(rtcp::Compound({rtcp::ReceiverReport(kPeerSsrc),
                                  rtcp::Pli(kPeerSsrc, kVideoSsrc)}));
  EXPECT_TRUE(observer_.WaitFor([](const ConnectionObserver::Seen& seen) {
    return !seen.key_frame_requests.empty();
  }));
}

// A peer (it has the password) validates port after port: the oldest ones
// fall out of its agent, and the transport stops routing them to it.
TEST_P(TransportConnectionFeedbackTest, AddressesTheAgentForgotAreDropped) {
  ConnectPeer();
  constexpr int kPorts = 40;
  for (int i = 0; i < kPorts; ++i)
    peer_->SendBindingRequestFromNewPort(local_ice_.ufrag, local_ice_.pwd);
  // The first new port was validated, then pushed out by the later ones.
  peer_->SendRtcpFromPort(0, rtcp::Compound({rtcp::ReceiverReport(kPeerSsrc),
                                             rtcp::Pli(kPeerSsrc, kVideoSsrc),
                                             rtcp::Bye(kPeerSsrc)}));
  // The newest one is still validated: its packet, sent last, is handled.
  peer_->SendRtcpFromPort(kPorts - 1,
                          rtcp::Compound({rtcp::ReceiverReport(kPeerSsrc),
                                          rtcp::Fir(kPeerSsrc, kVideoSsrc)}));
  ASSERT_TRUE(observer_.WaitFor([](const ConnectionObserver::Seen& seen) {
    return !seen.key_frame_requests.empty();
  }));
  const TransportConnection::Stats stats = connection_->GetStats();
  EXPECT_EQ(stats.plis_received, 0u);
  EXPECT_EQ(stats.firs_received, 1u);
  EXPECT_EQ(observer_.seen().peer_byes, 0);
}

TEST_P(TransportConnectionFeedbackTest,
       NacksAreAnsweredKeyFrameRequestsCoalescedAndByeClosesBothWays) {
  ConnectPeer();
  // Three packets a frame (1200 bytes of payload at most); the first two of
  // the second frame are lost.
  SendFrame(3000, 0);
  ASSERT_TRUE(peer_->PumpUntil([](const Received& received) {
    return received.rtp_sequence_numbers.size() == 3;
  }));
  peer_->LoseRtp(2);
  SendFrame(3000, 3000);
  ASSERT_TRUE(peer_->PumpUntil([](const Received& received) {
    return received.rtp_sequence_numbers.size() == 4;
  }));
  const std::vector<uint16_t> lost = peer_->received().lost_sequence_numbers;
  ASSERT_EQ(lost.size(), 2u);
  ASSERT_EQ(static_cast<uint16_t>(lost[0] + 1), lost[1]);

  // A NACK of the first lost packet and (bit 0) the one after it.
  peer_->SendRtcp(rtcp::Compound(
      {rtcp::ReceiverReport(kPeerSsrc),
       rtcp::Nack(kPeerSsrc, kVideoSsrc, lost[0], 0x0001)}));
  ASSERT_TRUE(peer_->PumpUntil([](const Received& received) {
    return received.rtp_sequence_numbers.size() == 6;
  }));
  const std::vector<uint16_t> sequence_numbers =
      peer_->received().rtp_sequence_numbers;
  EXPECT_EQ(sequence_numbers[4], lost[0]);
  EXPECT_EQ(sequence_numbers[5], lost[1]);

  // A PLI and a FIR in one packet, and a PLI for an SSRC we do not send:
  // one key-frame request.
  peer_->SendRtcp(rtcp::Compound({rtcp::ReceiverReport(kPeerSsrc),
                                  rtcp::Pli(kPeerSsrc, kVideoSsrc),
                                  rtcp::Fir(kPeerSsrc, kVideoSsrc),
                                  rtcp::Pli(kPeerSsrc, kVideoSsrc + 1)}));
  ASSERT_TRUE(observer_.WaitFor([](const ConnectionObserver::Seen& seen) {
    return !seen.key_frame_requests.empty();
  }));

  // The peer hangs up; the callback closes the connection right there, on
  // the loop thread, which answers with its own BYE and close_notify.
  observer_.set_on_peer_bye([connection = connection_.get()] {
    connection->Close();
  });
  peer_->SendRtcp(rtcp::Compound(
      {rtcp::ReceiverReport(kPeerSsrc), rtcp::Bye(kPeerSsrc)}));
  EXPECT_TRUE(peer_->PumpUntil([](const Received& received) {
    return received.byes > 0 && received.dtls_closed;
  }));
  EXPECT_GT(peer_->received().sender_reports, 0);
  connection_->Close();

  const ConnectionObserver::Seen seen = observer_.seen();
  EXPECT_EQ(seen.key_frame_requests, std::vector<uint32_t>{kVideoSsrc});
  EXPECT_EQ(seen.peer_byes, 1);
  const TransportConnection::Stats stats = connection_->GetStats();
  EXPECT_EQ(stats.state, State::kClosed);
  EXPECT_EQ(stats.nacks_received, 1u);
  EXPECT_EQ(stats.retransmitted_packets, 2u);
  EXPECT_EQ(stats.plis_received, 2u);
  EXPECT_EQ(stats.firs_received, 1u);
}

// As a peer connection uses it: frames from two threads (the encoder's and
// the audio thread) while another thread closes the connection, the last
// reference dropped wherever it happens to be, then the transport destroyed
// while a second connection still lives and is still fed. Run under the
// thread and address sanitizers too.
TEST_P(TransportConnectionFeedbackTest,
       CloseAndLastReferencesFromAnyThreadWhileFramesFlow) {
  ConnectPeer();
  std::atomic<bool> stop{false};
  auto feed = [&stop](std::weak_ptr<TransportConnection> weak, size_t size) {
    uint32_t rtp_timestamp = 0;
    for (int i = 0; i < 300 && !stop.load(); ++i) {
      std::shared_ptr<TransportConnection> held = weak.lock();
      if (!held)
        return;
      held->SendFrame(kVideoSsrc, Vp8Frame(size), rtp_timestamp += 3000);
      // Paced like a fast encoder, so that the peer's receive buffer keeps
      // room for the BYE.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  std::thread video(feed, connection_, 3000);
  std::thread audio(feed, connection_, 120);
  ASSERT_TRUE(peer_->PumpUntil([](const Received& received) {
    return received.rtp_sequence_numbers.size() >= 20;
  }));
  std::thread closer([connection = std::move(connection_)]() mutable {
    connection->Close();
    EXPECT_EQ(connection->GetStats().state, State::kClosed);
  });
  // The peer keeps reading meanwhile: a full receive buffer would drop the
  // BYE.
  EXPECT_TRUE(peer_->PumpUntil([](const Received& received) {
    return received.byes > 0 && received.dtls_closed;
  }));
  closer.join();
  stop.store(true);
  video.join();
  audio.join();

  // A second connection, started but never connected, outlives the
  // transport; feeding and closing it afterwards does nothing.
  ConnectionObserver second_observer;
  std::shared_ptr<TransportConnection> second = transport_->CreateConnection(
      peer_->ConnectionConfig(IceCredentials::Generate(), GetParam()),
      second_observer.MakeCallbacks());
  second->Start();
  stop.store(false);
  std::thread late_video(feed, second, 3000);
  std::thread destroyer([transport = std::move(transport_)]() mutable {
    transport.reset();
  });
  destroyer.join();
  stop.store(true);
  late_video.join();
  second->SendFrame(kVideoSsrc, Vp8Frame(10), 0);
  second->Close();
  EXPECT_EQ(second->GetStats().state, State::kClosed);
}

INSTANTIATE_TEST_SUITE_P(DtlsRoles,
                         TransportConnectionFeedbackTest,
                         ::testing::Values(DtlsRole::kServer, DtlsRole::kClient),
                         [](const ::testing::TestParamInfo<DtlsRole>& role) {
                           return role.param == DtlsRole::kServer ? "Server"
                                                                  : "Client";
                         });

}  // namespace
}  // namespace webrtc::test
