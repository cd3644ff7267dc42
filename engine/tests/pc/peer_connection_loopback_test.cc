// Two engine peer connections in one process, over loopback: one offers video (and a data
// channel), the other answers and decodes. Runs inside a private network namespace.

#include <gtest/gtest.h>

#include "pc/synthetic_video_source.h"
#include "pc/test_peer.h"
#include "rtc_base/thread.h"
#include "system_wrappers/field_trial.h"

namespace webrtc::test {
namespace {

class PeerConnectionLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    field_trial::InitFieldTrialsFromString("WebRTC-Engine-IceLocalAddresses/127.0.0.1/");
    signaling_ = rtc::Thread::Create();
    signaling_->SetName("signaling", nullptr);
    signaling_->Start();
    worker_ = rtc::Thread::Create();
    worker_->SetName("worker", nullptr);
    worker_->Start();
    factory_ = CreateTestFactory(signaling_.get(), worker_.get());
    ASSERT_TRUE(factory_);
  }
  void TearDown() override {
    factory_ = nullptr;
    worker_.reset();
    signaling_.reset();
  }

  rtc::scoped_refptr<PeerConnectionInterface> CreatePeer(TestPeer* observer) {
    auto result = factory_->CreatePeerConnectionOrError(PeerConnectionInterface::RTCConfiguration(),
                                                        PeerConnectionDependencies(observer));
    EXPECT_TRUE(result.ok()) << result.error().message();
    return result.ok() ? result.MoveValue() : nullptr;
  }

  // Offer from `offerer`, answer from `answerer`; candidates trickle both ways until stopped.
  void Negotiate(TestPeer* offerer, TestPeer* answerer) {
    PeerConnectionInterface::RTCOfferAnswerOptions options;
    options.offer_to_receive_video = 0;
    options.offer_to_receive_audio = 0;
    std::unique_ptr<SessionDescriptionInterface> offer =
        CreateDescription(offerer->pc.get(), true, options);
    ASSERT_TRUE(offer);
    std::string offer_text;
    offer->ToString(&offer_text);
    if (getenv("DUMP_SDP")) fprintf(stderr, "OFFER:\n%s\n", offer_text.c_str());
    std::unique_ptr<SessionDescriptionInterface> remote_offer(
        CreateSessionDescription("offer", offer_text, nullptr));
    ASSERT_TRUE(remote_offer);
    EXPECT_EQ(SetDescription(offerer->pc.get(), true, std::move(offer)), "");
    EXPECT_EQ(SetDescription(answerer->pc.get(), false, std::move(remote_offer)), "");
    std::unique_ptr<SessionDescriptionInterface> answer =
        CreateDescription(answerer->pc.get(), false);
    ASSERT_TRUE(answer);
    std::string answer_text;
    answer->ToString(&answer_text);
    if (getenv("DUMP_SDP")) fprintf(stderr, "ANSWER:\n%s\n", answer_text.c_str());
    EXPECT_EQ(SetDescription(answerer->pc.get(), true, std::move(answer)), "");
    EXPECT_EQ(SetDescription(offerer->pc.get(), false,
                             std::unique_ptr<SessionDescriptionInterface>(
                                 CreateSessionDescription("answer", answer_text, nullptr))),
              "");
  }

  void ExchangeCandidates(TestPeer* a, TestPeer* b) {
    for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
      for (const TestPeer::Candidate& c : from->TakeCandidates()) {
        std::unique_ptr<IceCandidateInterface> candidate(
            CreateIceCandidate(c.mid, c.index, c.text, nullptr));
        ASSERT_TRUE(candidate) << c.text;
        EXPECT_TRUE(to->pc->AddIceCandidate(candidate.get())) << c.text;
      }
    }
  }

  std::unique_ptr<rtc::Thread> signaling_;
  std::unique_ptr<rtc::Thread> worker_;
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory_;
};

TEST_F(PeerConnectionLoopbackTest, OfferedVideoAndDataChannelReachTheAnswerer) {
  rtc::scoped_refptr<SyntheticVideoSource> source(
      new rtc::RefCountedObject<SyntheticVideoSource>(320, 240, 30));
  TestPeer sender;
  TestPeer receiver;
  sender.pc = CreatePeer(&sender);
  receiver.pc = CreatePeer(&receiver);
  ASSERT_TRUE(sender.pc && receiver.pc);

  auto channel = sender.pc->CreateDataChannelOrError("chat", nullptr);
  ASSERT_TRUE(channel.ok());
  RecordingChannelObserver local_channel(channel.value());
  auto track = factory_->CreateVideoTrack(source, "label_video");
  ASSERT_TRUE(sender.pc->AddTrack(track, {"label"}).ok());
  EXPECT_EQ(sender.pc->GetSenders().size(), 1u);

  Negotiate(&sender, &receiver);
  EXPECT_EQ(sender.pc->signaling_state(), PeerConnectionInterface::kStable);
  EXPECT_EQ(receiver.pc->signaling_state(), PeerConnectionInterface::kStable);
  EXPECT_TRUE(receiver.HasEvent("stream:label"));

  ASSERT_TRUE(WaitFor([&] {
    ExchangeCandidates(&sender, &receiver);
    return receiver.video_sink.frames() >= 10;
  })) << "decoded frames: " << receiver.video_sink.frames();
  EXPECT_EQ(receiver.video_sink.width(), 320);

  ASSERT_TRUE(WaitFor([&] { return local_channel.channel()->state() == DataChannelInterface::kOpen; }));
  EXPECT_TRUE(local_channel.channel()->Send(DataBuffer("hello")));
  ASSERT_TRUE(WaitFor([&] {
    return receiver.remote_channel && !receiver.remote_channel->messages().empty();
  }));
  EXPECT_EQ(receiver.remote_channel->messages().front(), "hello");
  EXPECT_TRUE(receiver.HasEvent("datachannel:chat:connecting"));
  EXPECT_EQ(receiver.remote_channel->states().front(), "open");

  // The local description carries the gathered candidates.
  std::string sdp;
  receiver.pc->local_description()->ToString(&sdp);
  EXPECT_NE(sdp.find("a=candidate:"), std::string::npos);

  receiver.Detach();
  sender.pc->Close();
  EXPECT_TRUE(sender.HasEvent("signaling:closed"));
  EXPECT_TRUE(sender.HasEvent("ice:closed"));
  const size_t events = sender.events().size();
  receiver.pc->Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sender.events().size(), events) << "no events after Close()";
}

TEST_F(PeerConnectionLoopbackTest, AnswerBeforeOfferFailsWithStateError) {
  TestPeer peer;
  peer.pc = CreatePeer(&peer);
  EXPECT_EQ(CreateDescription(peer.pc.get(), false), nullptr);
  const std::string error = SetDescription(
      peer.pc.get(), false,
      std::unique_ptr<SessionDescriptionInterface>(CreateSessionDescription(
          "answer", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n", nullptr)));
  EXPECT_EQ(error, "error:Failed to set remote answer sdp: Called in wrong state: stable");
  peer.pc->Close();
}

TEST_F(PeerConnectionLoopbackTest, BadIceServersFailCreation) {
  struct Case {
    std::string uri;
    std::string username;
    std::string password;
    std::string error;
  };
  const Case cases[] = {
      {"turn:host:3478", "", "", "ICE server parsing failed: TURN server with empty username or password"},
      {"stun:host:0", "", "", "ICE server parsing failed: Invalid port"},
      {"http:host", "", "", "ICE server parsing failed: Invalid transport parameter in ICE URI"},
      {"", "", "", "ICE server parsing failed: Empty uri."},
  };
  for (const Case& c : cases) {
    TestPeer peer;
    PeerConnectionInterface::RTCConfiguration config;
    PeerConnectionInterface::IceServer server;
    server.uri = c.uri;
    server.username = c.username;
    server.password = c.password;
    config.servers.push_back(server);
    auto result =
        factory_->CreatePeerConnectionOrError(config, PeerConnectionDependencies(&peer));
    ASSERT_FALSE(result.ok()) << c.uri;
    EXPECT_EQ(std::string(result.error().message()), c.error);
  }
}

}  // namespace
}  // namespace webrtc::test
