// An application may close a connection from inside any event of its
// observer. Each case closes one connection from one event, on either media
// path, on either side of a call (the side that sends video or the viewer),
// with either side offering; the rest of the call goes on as far as it can.
// Nothing may touch what the close took away, and the observer hears nothing
// after Close() returned. Two connections in one process over loopback, inside
// a private network namespace.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "pc/peer_connection_test_base.h"
#include "pc/synthetic_video_source.h"
#include "pc/test_peer.h"
#include "system_wrappers/field_trial.h"

namespace webrtc::test {
namespace {

enum class Path { kPipeline, kSharedTransport };
enum class Offerer { kSender, kViewer };
enum class Side { kSender, kViewer };

struct Case {
  Path path;
  Offerer offerer;
  Side closer;
  std::string event;
};

std::string CaseName(const Case& c) {
  std::string name =
      std::string(c.path == Path::kPipeline ? "Pipeline" : "SharedTransport") +
      (c.offerer == Offerer::kSender ? "_SenderOffers" : "_ViewerOffers") +
      (c.closer == Side::kSender ? "_SenderCloses_On_" : "_ViewerCloses_On_");
  for (char ch : c.event)
    name += ch == '-' ? '_' : ch;
  return name;
}

void PrintTo(const Case& c, std::ostream* out) {
  *out << CaseName(c);
}

// Closes its connection from the first event named `close_on`; counts the
// events it hears after its Close() returned.
class ClosingPeer : public TestPeer {
 public:
  explicit ClosingPeer(std::string close_on) : close_on_(std::move(close_on)) {}

  void OnSignalingChange(
      PeerConnectionInterface::SignalingState state) override {
    TestPeer::OnSignalingChange(state);
    Heard("signaling");
  }
  void OnAddStream(rtc::scoped_refptr<MediaStreamInterface> stream) override {
    TestPeer::OnAddStream(stream);
    Heard("stream");
  }
  void OnDataChannel(
      rtc::scoped_refptr<DataChannelInterface> channel) override {
    TestPeer::OnDataChannel(channel);
    Heard("datachannel");
  }
  void OnRenegotiationNeeded() override { Heard("negotiation"); }
  void OnIceConnectionChange(
      PeerConnectionInterface::IceConnectionState state) override {
    TestPeer::OnIceConnectionChange(state);
    Heard("ice");
  }
  void OnStandardizedIceConnectionChange(
      PeerConnectionInterface::IceConnectionState) override {
    Heard("standardized-ice");
  }
  void OnConnectionChange(
      PeerConnectionInterface::PeerConnectionState) override {
    Heard("connection");
  }
  void OnIceGatheringChange(
      PeerConnectionInterface::IceGatheringState state) override {
    TestPeer::OnIceGatheringChange(state);
    Heard("gathering");
  }
  void OnIceCandidate(const IceCandidateInterface* candidate) override {
    TestPeer::OnIceCandidate(candidate);
    Heard("candidate");
  }

  bool closed_itself() const { return closed_itself_.load(); }
  int events_after_close() const { return events_after_close_.load(); }

 private:
  void Heard(const std::string& event) {
    if (close_returned_.load())
      events_after_close_.fetch_add(1);
    if (event != close_on_ || closing_.exchange(true))
      return;
    // Set first: the callers of operations hear of the close, and go on,
    // before Close() returns.
    closed_itself_.store(true);
    pc->Close();
    close_returned_.store(true);
  }

  const std::string close_on_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> close_returned_{false};
  std::atomic<bool> closed_itself_{false};
  std::atomic<int> events_after_close_{0};
};

class PeerConnectionCloseFromEventsTest
    : public PeerConnectionTestBase,
      public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    field_trial::InitFieldTrialsFromString(
        GetParam().path == Path::kPipeline
            ? "WebRTC-Engine-IceLocalAddresses/127.0.0.1/"
              "WebRTC-Engine-SharedTransport/Disabled/"
            : "WebRTC-Engine-IceLocalAddresses/127.0.0.1/"
              "WebRTC-Engine-SharedTransport/Enabled/");
    PeerConnectionTestBase::SetUp();
  }

  // One step of the call: false once it failed (a connection closed).
  static bool Step(const std::string& result) { return result.empty(); }

  // The call as far as it goes: the sender adds video, the offerer a data
  // channel; the viewer offers to receive when it offers. Candidates trickle
  // until `done` holds or 20 s passed.
  void Call(TestPeer* sender,
            TestPeer* viewer,
            Offerer offerer_kind,
            const std::function<bool()>& done) {
    TestPeer* offerer = offerer_kind == Offerer::kSender ? sender : viewer;
    TestPeer* answerer = offerer == sender ? viewer : sender;
    if (!sender->pc->AddTrack(factory_->CreateVideoTrack(source_, "v"), {"s"})
             .ok() ||
        !offerer->pc->CreateDataChannelOrError("chat", nullptr).ok()) {
      return;
    }
    PeerConnectionInterface::RTCOfferAnswerOptions options;
    options.offer_to_receive_video = offerer == viewer ? 1 : 0;
    std::unique_ptr<SessionDescriptionInterface> offer =
        CreateDescription(offerer->pc.get(), true, options);
    if (!offer)
      return;
    std::string text;
    offer->ToString(&text);
    if (!Step(SetDescription(offerer->pc.get(), true, std::move(offer))) ||
        !Step(SetDescription(
            answerer->pc.get(), false,
            std::unique_ptr<SessionDescriptionInterface>(
                CreateSessionDescription("offer", text, nullptr))))) {
      return;
    }
    std::unique_ptr<SessionDescriptionInterface> answer =
        CreateDescription(answerer->pc.get(), false);
    if (!answer)
      return;
    answer->ToString(&text);
    if (!Step(SetDescription(answerer->pc.get(), true, std::move(answer))) ||
        !Step(SetDescription(
            offerer->pc.get(), false,
            std::unique_ptr<SessionDescriptionInterface>(
                CreateSessionDescription("answer", text, nullptr))))) {
      return;
    }
    WaitFor(
        [&] {
          for (auto [from, to] :
               {std::pair{sender, viewer}, std::pair{viewer, sender}}) {
            for (const TestPeer::Candidate& c : from->TakeCandidates()) {
              std::unique_ptr<IceCandidateInterface> candidate(
                  CreateIceCandidate(c.mid, c.index, c.text, nullptr));
              if (candidate)
                to->pc->AddIceCandidate(candidate.get());
            }
          }
          return done();
        },
        std::chrono::seconds(20));
  }

  const rtc::scoped_refptr<SyntheticVideoSource> source_{
      new rtc::RefCountedObject<SyntheticVideoSource>(160, 120, 15)};
};

TEST_P(PeerConnectionCloseFromEventsTest, ClosingFromTheEventLeavesNoTrace) {
  const Case& c = GetParam();
  ClosingPeer closer(c.event);
  TestPeer other;
  TestPeer* sender = c.closer == Side::kSender ? &closer : &other;
  TestPeer* viewer = c.closer == Side::kViewer ? &closer : &other;
  closer.pc = CreatePeer(&closer);
  other.pc = CreatePeer(&other);
  ASSERT_TRUE(closer.pc && other.pc);

  Call(sender, viewer, c.offerer, [&] { return closer.closed_itself(); });

  EXPECT_TRUE(closer.closed_itself())
      << "never heard \"" << c.event
      << "\"; events: " << ::testing::PrintToString(closer.events());
  closer.Detach();
  other.Detach();
  closer.pc->Close();
  other.pc->Close();
  EXPECT_EQ(closer.events_after_close(), 0);
  EXPECT_EQ(closer.pc->signaling_state(), PeerConnectionInterface::kClosed);
  // The signaling thread still serves.
  EXPECT_EQ(signaling_->BlockingCall([] { return 1; }), 1);
}

// Every event each side hears in a call, on each path, with each side
// offering.
std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (Path path : {Path::kPipeline, Path::kSharedTransport}) {
    for (Offerer offerer : {Offerer::kSender, Offerer::kViewer}) {
      for (Side side : {Side::kSender, Side::kViewer}) {
        const bool offers =
            (side == Side::kSender) == (offerer == Offerer::kSender);
        std::vector<std::string> events = {"signaling",        "gathering",
                                           "candidate",        "ice",
                                           "standardized-ice", "connection"};
        // The offerer asks for the negotiation (its data channel), the
        // answerer hears of that channel, the viewer of the video.
        events.push_back(offers ? "negotiation" : "datachannel");
        if (side == Side::kViewer)
          events.push_back("stream");
        for (const std::string& event : events)
          cases.push_back({path, offerer, side, event});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryEvent,
                         PeerConnectionCloseFromEventsTest,
                         ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& case_info) {
                           return CaseName(case_info.param);
                         });

}  // namespace
}  // namespace webrtc::test
