// How engine peer connections end: callers of operations that never run,
// connections released from inside their own callbacks, a hang-up the other
// side sees, offers that bundle sections with their own ICE credentials, and
// a failed DTLS handshake. Two connections in one process over loopback, inside
// a private network namespace.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pc/peer_connection_test_base.h"
#include "pc/synthetic_video_source.h"
#include "pc/test_peer.h"
#include "rtc_base/thread.h"
#include "system_wrappers/field_trial.h"

namespace webrtc::test {
namespace {

class PeerConnectionLifecycleTest : public PeerConnectionTestBase {
 protected:
  void SetUp() override {
    field_trial::InitFieldTrialsFromString(
        "WebRTC-Engine-IceLocalAddresses/127.0.0.1/");
    PeerConnectionTestBase::SetUp();
  }

  // Video (and a data channel) from `sender` to `receiver`, the offer passed
  // through `edit_offer` on its way; waits for decoded frames.
  void ConnectWithVideo(
      TestPeer* sender,
      TestPeer* receiver,
      const std::function<std::string(std::string)>& edit_offer =
          [](std::string offer) { return offer; }) {
    ASSERT_TRUE(sender->pc->CreateDataChannelOrError("chat", nullptr).ok());
    ASSERT_TRUE(sender->pc->AddTrack(factory_->CreateVideoTrack(source_, "v"),
                                     {"s"})
                    .ok());
    PeerConnectionInterface::RTCOfferAnswerOptions options;
    options.offer_to_receive_video = 0;
    auto offer = CreateDescription(sender->pc.get(), true, options);
    ASSERT_TRUE(offer);
    std::string text;
    offer->ToString(&text);
    ASSERT_EQ(SetDescription(sender->pc.get(), true, std::move(offer)), "");
    text = edit_offer(text);
    ASSERT_EQ(SetDescription(receiver->pc.get(), false,
                             std::unique_ptr<SessionDescriptionInterface>(
                                 CreateSessionDescription("offer", text,
                                                          nullptr))),
              "");
    auto answer = CreateDescription(receiver->pc.get(), false);
    ASSERT_TRUE(answer);
    answer->ToString(&text);
    ASSERT_EQ(SetDescription(receiver->pc.get(), true, std::move(answer)), "");
    ASSERT_EQ(SetDescription(sender->pc.get(), false,
                             std::unique_ptr<SessionDescriptionInterface>(
                                 CreateSessionDescription("answer", text,
                                                          nullptr))),
              "");
    ASSERT_TRUE(WaitFor(
        [&] {
          for (auto [from, to] :
               {std::pair{sender, receiver}, std::pair{receiver, sender}}) {
            for (const TestPeer::Candidate& c : from->TakeCandidates()) {
              std::unique_ptr<IceCandidateInterface> candidate(
                  CreateIceCandidate(c.mid, c.index, c.text, nullptr));
              if (candidate)
                to->pc->AddIceCandidate(candidate.get());
            }
          }
          return receiver->video_sink.frames() >= 3;
        },
        std::chrono::seconds(30)))
        << "decoded frames: " << receiver->video_sink.frames();
  }

  const rtc::scoped_refptr<SyntheticVideoSource> source_{
      new rtc::RefCountedObject<SyntheticVideoSource>(160, 120, 15)};
};

TEST_F(PeerConnectionLifecycleTest, CloseFailsTheOperationsItsCallersWaitFor) {
  TestPeer peer;
  peer.pc = CreatePeer(&peer);
  ASSERT_TRUE(peer.pc->CreateDataChannelOrError("d", nullptr).ok());
  // The first operation is under way in webrtcbin, the others wait behind it.
  rtc::scoped_refptr<CreateObserver> first(
      new rtc::RefCountedObject<CreateObserver>());
  rtc::scoped_refptr<CreateObserver> second(
      new rtc::RefCountedObject<CreateObserver>());
  rtc::scoped_refptr<SetObserver> third(new rtc::RefCountedObject<SetObserver>());
  // All in one task of the signaling thread, so that nothing completes
  // between the calls however busy the machine is.
  signaling_->BlockingCall([&] {
    peer.pc->CreateOffer(first.get(), {});
    peer.pc->CreateOffer(second.get(), {});
    peer.pc->SetRemoteDescription(
        third.get(),
        CreateSessionDescription(
            "answer", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n",
            nullptr));
    peer.pc->Close();
  });
  // Each hears of its end (a success that came first counts), none waits it out.
  std::unique_ptr<SessionDescriptionInterface> offer = first->Wait();
  EXPECT_TRUE(offer || !first->error_.empty());
  EXPECT_EQ(second->Wait(), nullptr);
  EXPECT_NE(second->error_.find("closed"), std::string::npos) << second->error_;
  EXPECT_NE(third->Wait().find("closed"), std::string::npos);
}

// Keeps the connection alive until GStreamer lets go of it: the last
// reference then goes wherever the observer is released.
class OwningCreateObserver : public CreateSessionDescriptionObserver {
 public:
  OwningCreateObserver(rtc::scoped_refptr<PeerConnectionInterface> pc,
                       std::shared_ptr<std::atomic<bool>> destroyed)
      : pc_(std::move(pc)), destroyed_(std::move(destroyed)) {}
  ~OwningCreateObserver() override { destroyed_->store(true); }
  void OnSuccess(SessionDescriptionInterface* desc) override { delete desc; }
  void OnFailure(RTCError) override {}

 private:
  const rtc::scoped_refptr<PeerConnectionInterface> pc_;
  const std::shared_ptr<std::atomic<bool>> destroyed_;
};

TEST_F(PeerConnectionLifecycleTest,
       ConnectionWhoseLastOwnerIsAnOperationObserverClosesCleanly) {
  for (int round = 0; round < 10; ++round) {
    TestPeer peer;
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    {
      rtc::scoped_refptr<PeerConnectionInterface> pc = CreatePeer(&peer);
      ASSERT_TRUE(pc->CreateDataChannelOrError("d", nullptr).ok());
      rtc::scoped_refptr<OwningCreateObserver> observer(
          new rtc::RefCountedObject<OwningCreateObserver>(pc, destroyed));
      pc->CreateOffer(observer.get(), {});
    }
    // The connection closes from wherever the observer goes; it must not wait
    // for the thread it runs on.
    ASSERT_TRUE(WaitFor([&] { return destroyed->load(); },
                        std::chrono::seconds(30)))
        << "round " << round;
    // The signaling thread still serves.
    EXPECT_EQ(signaling_->BlockingCall([] { return 1; }), 1);
  }
}

TEST_F(PeerConnectionLifecycleTest, HangUpIsSeenByThePeerAtOnce) {
  // The sending side hangs up, as the server does.
  TestPeer sender;
  TestPeer receiver;
  sender.pc = CreatePeer(&sender);
  receiver.pc = CreatePeer(&receiver);
  ConnectWithVideo(&sender, &receiver);
  ASSERT_FALSE(HasFatalFailure());
  sender.Detach();
  sender.pc->Close();
  // Well before the checks of a silent peer (about 30 s) would fail it.
  EXPECT_TRUE(WaitFor([&] { return receiver.HasEvent("ice:failed"); },
                      std::chrono::seconds(10)));
  receiver.Detach();
  receiver.pc->Close();
}

// Gives every bundled section after the first ICE credentials of its own.
std::string WithOwnCredentialsPerSection(std::string sdp) {
  int section = -1;
  std::string out;
  size_t start = 0;
  while (start < sdp.size()) {
    size_t end = sdp.find("\r\n", start);
    if (end == std::string::npos)
      end = sdp.size();
    std::string line = sdp.substr(start, end - start);
    if (line.starts_with("m="))
      ++section;
    if (section > 0 && line.starts_with("a=ice-ufrag:"))
      line = "a=ice-ufrag:other" + std::to_string(section);
    if (section > 0 && line.starts_with("a=ice-pwd:"))
      line = "a=ice-pwd:otherpasswordotherpassword" + std::to_string(section);
    out += line + "\r\n";
    start = end + 2;
  }
  return out;
}

TEST_F(PeerConnectionLifecycleTest,
       OfferBundlingSectionsWithTheirOwnIceCredentialsIsWatched) {
  TestPeer sender;
  TestPeer receiver;
  sender.pc = CreatePeer(&sender);
  receiver.pc = CreatePeer(&receiver);
  ConnectWithVideo(&sender, &receiver, [](std::string offer) {
    const std::string edited = WithOwnCredentialsPerSection(offer);
    EXPECT_NE(edited, offer) << "the offer has a second section";
    return edited;
  });
  receiver.Detach();
  sender.pc->Close();
  receiver.pc->Close();
}

// Records the connection states too.
class StatePeer : public TestPeer {
 public:
  void OnConnectionChange(
      PeerConnectionInterface::PeerConnectionState state) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    connection_states_.emplace_back(PeerConnectionInterface::AsString(state));
  }
  std::vector<std::string> connection_states() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return connection_states_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> connection_states_;
};

std::string Replaced(std::string text,
                     const std::string& from,
                     const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Failures on the per-viewer pipeline.
class PeerConnectionFailureTest : public PeerConnectionTestBase {
 protected:
  void SetUp() override {
    field_trial::InitFieldTrialsFromString(
        "WebRTC-Engine-IceLocalAddresses/127.0.0.1/"
        "WebRTC-Engine-SharedTransport/Disabled/");
    PeerConnectionTestBase::SetUp();
  }
};

TEST_F(PeerConnectionFailureTest, FailedDtlsEndsInIceFailedOnBothSides) {
  // Each side is told that the other is the DTLS server, so both act as
  // clients: ICE connects, DTLS never does. Whichever state webrtcbin
  // reports failed first, the application hears ICE failed, which it hangs
  // up on; a connection left "failed" with ICE "new" was never hung up.
  StatePeer offerer;
  StatePeer answerer;
  offerer.pc = CreatePeer(&offerer);
  answerer.pc = CreatePeer(&answerer);
  ASSERT_TRUE(offerer.pc->CreateDataChannelOrError("chat", nullptr).ok());
  auto offer = CreateDescription(offerer.pc.get(), true);
  ASSERT_TRUE(offer);
  std::string text;
  offer->ToString(&text);
  ASSERT_EQ(SetDescription(offerer.pc.get(), true, std::move(offer)), "");
  ASSERT_EQ(
      SetDescription(
          answerer.pc.get(), false,
          std::unique_ptr<SessionDescriptionInterface>(CreateSessionDescription(
              "offer", Replaced(text, "a=setup:actpass", "a=setup:passive"),
              nullptr))),
      "");
  auto answer = CreateDescription(answerer.pc.get(), false);
  ASSERT_TRUE(answer);
  answer->ToString(&text);
  ASSERT_NE(text.find("a=setup:active"), std::string::npos) << text;
  ASSERT_EQ(SetDescription(answerer.pc.get(), true, std::move(answer)), "");
  ASSERT_EQ(
      SetDescription(
          offerer.pc.get(), false,
          std::unique_ptr<SessionDescriptionInterface>(CreateSessionDescription(
              "answer", Replaced(text, "a=setup:active", "a=setup:passive"),
              nullptr))),
      "");
  // Within the connect time-out (30 s) and a margin.
  EXPECT_TRUE(WaitFor(
      [&] {
        for (auto [from, to] :
             {std::pair{&offerer, &answerer}, std::pair{&answerer, &offerer}}) {
          for (const TestPeer::Candidate& c : from->TakeCandidates()) {
            std::unique_ptr<IceCandidateInterface> candidate(
                CreateIceCandidate(c.mid, c.index, c.text, nullptr));
            if (candidate)
              to->pc->AddIceCandidate(candidate.get());
          }
        }
        return offerer.HasEvent("ice:failed") &&
               answerer.HasEvent("ice:failed");
      },
      std::chrono::seconds(45)))
      << "offerer: " << ::testing::PrintToString(offerer.events())
      << ::testing::PrintToString(offerer.connection_states())
      << "\nanswerer: " << ::testing::PrintToString(answerer.events())
      << ::testing::PrintToString(answerer.connection_states());
  for (StatePeer* peer : {&offerer, &answerer}) {
    ASSERT_FALSE(peer->connection_states().empty());
    EXPECT_EQ(peer->connection_states().back(), "failed");
  }
  offerer.pc->Close();
  answerer.pc->Close();
}

}  // namespace
}  // namespace webrtc::test
