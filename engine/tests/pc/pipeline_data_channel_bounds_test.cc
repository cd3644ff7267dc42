// A viewer opens data channels on a connection of the per-viewer pipeline as
// a hostile page could (a bare webrtcbin: no bound of ours on its side): the
// server refuses a label beyond the bound, releases each channel once it is
// closed, and ends the connection once the viewer opened more channels over
// its life than the bound, rather than let a viewer opening and closing
// channels grow it without end. Runs inside a private network namespace.

#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pc/peer_connection_factory.h"
#include "pc/pipeline_path/pipeline_media_path.h"
#include "pc/pipeline_path/webrtcbin_session.h"
#include "pc/test_peer.h"
#include "system_wrappers/field_trial.h"

namespace webrtc::test {
namespace {

using internal::WebRtcBinSession;

constexpr int kChannelsOverLife =
    internal::PipelineMediaPath::kMaxPeerChannelsOverLife;

class StatsWaiter : public RTCStatsCollectorCallback {
 public:
  void OnStatsDelivered(
      const rtc::scoped_refptr<const RTCStatsReport>& report) override {
    promise_.set_value(report);
  }
  rtc::scoped_refptr<const RTCStatsReport> Wait() {
    auto future = promise_.get_future();
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      return nullptr;
    return future.get();
  }

 private:
  std::promise<rtc::scoped_refptr<const RTCStatsReport>> promise_;
};

// A peer-connection statistic of `pc` ("dataChannelsClosed", say), as text.
std::string PeerConnectionStat(PeerConnectionInterface* pc,
                               const std::string& name) {
  rtc::scoped_refptr<StatsWaiter> waiter(
      new rtc::RefCountedObject<StatsWaiter>());
  pc->GetStats(waiter.get());
  rtc::scoped_refptr<const RTCStatsReport> report = waiter->Wait();
  const RTCStats* stats = report ? report->Get("P") : nullptr;
  if (!stats)
    return "no statistics";
  for (const RTCStatsMemberInterface* member : stats->Members()) {
    if (member->name() == name)
      return member->ValueToString();
  }
  return "no " + name;
}

int ReadyState(GstWebRTCDataChannel* channel) {
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(channel, "ready-state", &state, nullptr);
  return state;
}

// The viewer: a webrtcbin session offering a data channel, driven from the
// test thread.
class BareWebRtcBinViewer {
 public:
  struct Candidate {
    int mline;
    std::string text;
  };

  bool Start(std::string* error) {
    if (!internal::InitializeGStreamer()) {
      *error = "no GStreamer";
      return false;
    }
    WebRtcBinSession::Config config;
    config.local_addresses = {"127.0.0.1"};
    WebRtcBinSession::Callbacks callbacks;
    callbacks.on_ice_candidate = [this](int mline, std::string candidate) {
      const std::lock_guard<std::mutex> lock(mutex_);
      candidates_.push_back({mline, std::move(candidate)});
    };
    callbacks.on_ice_gathering_state = [](int) {};
    callbacks.on_ice_connection_state = [](int) {};
    callbacks.on_connection_state = [](int) {};
    callbacks.on_data_channel = [](gst::GRef<GstWebRTCDataChannel>) {};
    callbacks.on_incoming_stream = [](GstElement*, GstPad*) {};
    callbacks.on_rtcp_timeout = [] {};
    callbacks.on_peer_bye = [] {};
    callbacks.on_error = [](std::string) {};
    session_ = WebRtcBinSession::Create(config, std::move(callbacks), error);
    return session_ != nullptr;
  }
  ~BareWebRtcBinViewer() {
    channels_.clear();
    if (session_)
      session_->Stop();
  }

  // The offer, set as the local description; empty on failure.
  std::string Offer() {
    std::promise<std::string> made;
    session_->CreateOffer([&made](std::optional<std::string> sdp, std::string) {
      made.set_value(sdp.value_or(""));
    });
    std::string offer = Await(made);
    if (!offer.empty() && !Set(true, "offer", offer).empty())
      offer.clear();
    return offer;
  }
  // "" on success, else the error.
  std::string Set(bool local, const std::string& type, const std::string& sdp) {
    std::promise<std::string> done;
    session_->SetDescription(local, type, sdp, [&done](std::string error) {
      done.set_value(error);
    });
    return Await(done, "timed out");
  }
  std::vector<Candidate> TakeCandidates() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(candidates_, {});
  }
  void AddIceCandidate(int mline, const std::string& candidate) {
    session_->AddIceCandidate(mline, candidate);
  }

  GstWebRTCDataChannel* Open(const std::string& label) {
    channels_.push_back(session_->CreateDataChannel(label, DataChannelInit()));
    return channels_.back().get();
  }
  // Waits until every channel of `channels` is in `state`.
  static bool WaitForState(const std::vector<GstWebRTCDataChannel*>& channels,
                           int state) {
    return WaitFor([&] {
      for (GstWebRTCDataChannel* channel : channels) {
        if (!channel || ReadyState(channel) != state)
          return false;
      }
      return true;
    });
  }

 private:
  static std::string Await(std::promise<std::string>& promise,
                           std::string on_timeout = std::string()) {
    auto future = promise.get_future();
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      return on_timeout;
    return future.get();
  }

  std::mutex mutex_;
  std::vector<Candidate> candidates_;
  std::vector<gst::GRef<GstWebRTCDataChannel>> channels_;
  std::unique_ptr<WebRtcBinSession> session_;
};

// The mid of the offer's first section.
std::string FirstMid(const std::string& sdp) {
  const size_t start = sdp.find("a=mid:");
  if (start == std::string::npos)
    return std::string();
  const size_t end = sdp.find_first_of("\r\n", start);
  return sdp.substr(start + 6, end - start - 6);
}

int AnnouncedChannels(TestPeer& peer) {
  int announced = 0;
  for (const std::string& event : peer.events())
    announced += event.starts_with("datachannel:");
  return announced;
}

TEST(PipelineDataChannelBoundsTest, ChannelsAreBoundedOverTheConnectionsLife) {
  field_trial::InitFieldTrialsFromString(
      "WebRTC-Engine-IceLocalAddresses/127.0.0.1/"
      "WebRTC-Engine-SharedTransport/Disabled/");
  TestEngine engine;
  ASSERT_TRUE(engine.factory);
  BareWebRtcBinViewer viewer;
  std::string error;
  ASSERT_TRUE(viewer.Start(&error)) << error;
  TestPeer server;
  auto created = engine.factory->CreatePeerConnectionOrError(
      PeerConnectionInterface::RTCConfiguration(),
      PeerConnectionDependencies(&server));
  ASSERT_TRUE(created.ok()) << created.error().message();
  server.pc = created.MoveValue();

  // Connected with one channel.
  GstWebRTCDataChannel* first = viewer.Open("first");
  const std::string offer = viewer.Offer();
  ASSERT_FALSE(offer.empty());
  ASSERT_EQ(
      SetDescription(server.pc.get(), false,
                     std::unique_ptr<SessionDescriptionInterface>(
                         CreateSessionDescription("offer", offer, nullptr))),
      "");
  std::unique_ptr<SessionDescriptionInterface> answer =
      CreateDescription(server.pc.get(), false);
  ASSERT_TRUE(answer);
  std::string answer_text;
  answer->ToString(&answer_text);
  ASSERT_EQ(SetDescription(server.pc.get(), true, std::move(answer)), "");
  ASSERT_EQ(viewer.Set(false, "answer", answer_text), "");
  const std::string mid = FirstMid(offer);
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto& c : viewer.TakeCandidates()) {
          std::unique_ptr<IceCandidateInterface> candidate(
              CreateIceCandidate(mid, c.mline, c.text, nullptr));
          EXPECT_TRUE(candidate && server.pc->AddIceCandidate(candidate.get()));
        }
        for (const TestPeer::Candidate& c : server.TakeCandidates())
          viewer.AddIceCandidate(c.index, c.text);
        return ReadyState(first) == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN &&
               server.remote_channel();
      },
      std::chrono::seconds(30)));

  // A label beyond the bound: the channel is closed at once, unannounced.
  GstWebRTCDataChannel* long_label = viewer.Open(std::string(5000, 'x'));
  EXPECT_TRUE(BareWebRtcBinViewer::WaitForState(
      {long_label}, GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED));
  EXPECT_EQ(AnnouncedChannels(server), 1);

  // Channels opened in batches and closed, up to the bound: each one is
  // announced, and released once closed.
  constexpr int kBatch = 32;
  int opened = 2;
  while (opened < kChannelsOverLife) {
    std::vector<GstWebRTCDataChannel*> batch;
    for (int i = 0; i < kBatch && opened < kChannelsOverLife; ++i, ++opened)
      batch.push_back(viewer.Open("cycle-" + std::to_string(opened)));
    ASSERT_TRUE(BareWebRtcBinViewer::WaitForState(
        batch, GST_WEBRTC_DATA_CHANNEL_STATE_OPEN))
        << "channels up to " << opened;
    // One at a time: a bare webrtcbin leaves some of many channels closed
    // at once closing for good.
    for (GstWebRTCDataChannel* channel : batch) {
      gst_webrtc_data_channel_close(channel);
      ASSERT_TRUE(BareWebRtcBinViewer::WaitForState(
          {channel}, GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED));
    }
  }
  EXPECT_TRUE(WaitFor(
      [&] { return AnnouncedChannels(server) == kChannelsOverLife - 1; }));
  EXPECT_TRUE(WaitFor([&] {
    return PeerConnectionStat(server.pc.get(), "dataChannelsClosed") ==
           std::to_string(kChannelsOverLife - 2);
  })) << PeerConnectionStat(server.pc.get(), "dataChannelsClosed");
  EXPECT_FALSE(server.HasEvent("ice:failed"));

  // One more ends the connection.
  viewer.Open("one too many");
  EXPECT_TRUE(WaitFor([&] { return server.HasEvent("ice:failed"); }));
  EXPECT_EQ(AnnouncedChannels(server), kChannelsOverLife - 1);

  server.Detach();
  server.pc->Close();
}

}  // namespace
}  // namespace webrtc::test
