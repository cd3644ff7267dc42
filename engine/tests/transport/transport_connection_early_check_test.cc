// Checks that reach the shared transport before the connection they name
// exists: a peer that has our offer checks at once, and its answer may reach
// us seconds later. Over loopback, inside a private network namespace.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "rtp/rtp_packetizer.h"
#include "transport/connection_observer.h"
#include "transport/scripted_peer.h"
#include "transport/shared_transport.h"
#include "transport/transport_connection.h"

namespace webrtc::test {
namespace {

using internal::DtlsRole;
using internal::IceCredentials;
using internal::SharedTransport;
using Received = ScriptedPeer::Received;
using State = TransportConnection::State;

constexpr char kLocalAddress[] = "127.0.0.1";
constexpr uint32_t kVideoSsrc = 0x0badcafe;

class TransportConnectionEarlyCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    transport_ = LoopbackTransport(kLocalAddress, &error);
    ASSERT_TRUE(transport_) << error;
    peer_ = std::make_unique<ScriptedPeer>(
        kLocalAddress, transport_->local_addresses().front(),
        transport_->certificate()->fingerprint());
  }

  void TearDown() override {
    if (connection_)
      connection_->Close();
  }

  // The connection made once the peer's answer came, naming `remote_ufrag`.
  void StartConnection(const std::string& remote_ufrag) {
    TransportConnection::Config config =
        peer_->ConnectionConfig(local_ice_, DtlsRole::kServer);
    config.remote_ice_ufrag = remote_ufrag;
    connection_ =
        transport_->CreateConnection(config, observer_.MakeCallbacks());
    TransportConnection::SendStreamConfig stream;
    stream.rtp.ssrc = kVideoSsrc;
    stream.rtp.payload_type = 96;
    stream.rtp.cname = "early-check-test";
    connection_->AddSendStream(stream);
    connection_->Start();
  }

  void SendFrame() {
    const auto packetizer = internal::RtpPacketizer::Create(
        "VP8", internal::RtpPacketizer::kDefaultMaxPayloadSize);
    connection_->SendFrame(
        kVideoSsrc,
        std::make_shared<const std::vector<internal::RtpPayload>>(
            packetizer->Packetize(std::vector<uint8_t>(1000, 0x5a), true)),
        3000);
  }

  const IceCredentials local_ice_ = IceCredentials::Generate();
  std::unique_ptr<SharedTransport> transport_;
  std::unique_ptr<ScriptedPeer> peer_;
  ConnectionObserver observer_;
  std::shared_ptr<TransportConnection> connection_;
};

// What the peer's answer names: the ufrag that signed its checks, or not.
struct AnswerCase {
  const char* name;
  std::string answer_ufrag;
  bool taken;
};

class TransportConnectionEarlyAnswerTest
    : public TransportConnectionEarlyCheckTest,
      public ::testing::WithParamInterface<AnswerCase> {};

// The peer checks (and nominates) as soon as it has our offer, then starts
// its DTLS handshake, and checks no more. Once its answer comes, the
// connection takes the kept check if the answer names the ufrag that signed
// it, and the ClientHello kept with it: the handshake completes without the
// peer sending anything again (its first resend would come a minute later).
TEST_P(TransportConnectionEarlyAnswerTest,
       ChecksBeforeTheAnswerServeItsConnection) {
  const AnswerCase& c = GetParam();
  const std::unique_ptr<SharedTransport::OfferedCredentials> offered =
      transport_->Offer(local_ice_);
  peer_->SendBindingRequest(local_ice_.ufrag, local_ice_.pwd,
                            /*use_candidate=*/true);
  ASSERT_TRUE(peer_->PumpUntil(
      [](const Received& received) { return received.binding_responses; }));
  peer_->StartDtls(/*first_resend_ms=*/60'000);

  StartConnection(c.answer_ufrag);
  // The kept check went through the connection's agent as it started.
  const TransportConnection::Stats stats = connection_->GetStats();
  EXPECT_EQ(stats.remote_address.has_value(), c.taken);
  EXPECT_EQ(stats.ice_state == IceLiteAgent::State::kConnected, c.taken);
  if (!c.taken)
    return;
  ASSERT_TRUE(peer_->PumpUntil(
      [](const Received& received) { return received.dtls_connected; }));
  ASSERT_TRUE(observer_.WaitFor([](const ConnectionObserver::Seen& seen) {
    return seen.state == State::kConnected;
  }));
  SendFrame();
  EXPECT_TRUE(peer_->PumpUntil([](const Received& received) {
    return !received.rtp_sequence_numbers.empty();
  }));
  EXPECT_EQ(peer_->received().binding_responses, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers,
    TransportConnectionEarlyAnswerTest,
    ::testing::Values(AnswerCase{"OfThePeerThatChecked", ScriptedPeer::kUfrag,
                                 true},
                      AnswerCase{"NamingAnotherUfrag", "othr", false}),
    [](const ::testing::TestParamInfo<AnswerCase>& param_info) {
      return std::string(param_info.param.name);
    });

// Checks naming an offer that was withdrawn (or never made) get nothing; the
// answer to a check of a live offer sent after them shows they were read.
TEST_F(TransportConnectionEarlyCheckTest, ChecksOfAWithdrawnOfferGetNothing) {
  const IceCredentials withdrawn = IceCredentials::Generate();
  transport_->Offer(withdrawn).reset();
  const IceCredentials never_offered = IceCredentials::Generate();
  const std::unique_ptr<SharedTransport::OfferedCredentials> offered =
      transport_->Offer(local_ice_);
  for (const IceCredentials* silent : {&withdrawn, &never_offered})
    peer_->SendBindingRequest(silent->ufrag, silent->pwd, false);
  peer_->SendBindingRequest(local_ice_.ufrag, local_ice_.pwd, false);
  ASSERT_TRUE(peer_->PumpUntil(
      [](const Received& received) { return received.binding_responses; }));
  EXPECT_EQ(peer_->received().binding_responses, 1);
}

}  // namespace
}  // namespace webrtc::test
