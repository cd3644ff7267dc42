// An engine peer connection answering over the shared transport, watched by
// an engine peer connection over webrtcbin that offers to receive: video,
// data channels both ways, statistics and hanging up. Runs inside a private
// network namespace.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "pc/synthetic_video_source.h"
#include "pc/test_peer.h"
#include "rtc_base/thread.h"
#include "system_wrappers/field_trial.h"
#include "transport/fake_stun_server.h"

namespace webrtc::test {
namespace {

int ThreadsNamed(const std::string& name) {
  int count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string text;
    std::getline(comm, text);
    count += text == name;
  }
  return count;
}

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

// Closes its own connection from inside one of its events, as an
// application may.
class SelfClosingPeer : public TestPeer {
 public:
  enum class When { kPeerChannelAnnounced, kConnected };
  explicit SelfClosingPeer(When when) : when_(when) {}

  void OnDataChannel(
      rtc::scoped_refptr<DataChannelInterface> channel) override {
    TestPeer::OnDataChannel(channel);
    if (when_ == When::kPeerChannelAnnounced)
      CloseNow();
  }
  void OnConnectionChange(
      PeerConnectionInterface::PeerConnectionState state) override {
    if (when_ == When::kConnected &&
        state == PeerConnectionInterface::PeerConnectionState::kConnected)
      CloseNow();
  }
  bool closed_itself() const { return closed_itself_.load(); }

 private:
  void CloseNow() {
    pc->Close();
    closed_itself_.store(true);
  }

  const When when_;
  std::atomic<bool> closed_itself_{false};
};

class SharedTransportLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    field_trial::InitFieldTrialsFromString(
        "WebRTC-Engine-IceLocalAddresses/127.0.0.1/"
        "WebRTC-Engine-SharedTransport/Enabled/");
    engine_ = std::make_unique<TestEngine>();
    ASSERT_TRUE(engine_->factory);
    source_ = rtc::scoped_refptr<SyntheticVideoSource>(
        new rtc::RefCountedObject<SyntheticVideoSource>(320, 240, 30));
    tone_ = rtc::scoped_refptr<ToneAudioSource>(
        new rtc::RefCountedObject<ToneAudioSource>(44100, 1));
  }
  void TearDown() override {
    engine_.reset();
  }

  rtc::scoped_refptr<PeerConnectionInterface> CreatePeer(
      TestPeer* observer,
      const PeerConnectionInterface::RTCConfiguration& configuration = {}) {
    auto result = engine_->factory->CreatePeerConnectionOrError(
        configuration, PeerConnectionDependencies(observer));
    EXPECT_TRUE(result.ok()) << result.error().message();
    return result.ok() ? result.MoveValue() : nullptr;
  }

  // The server as the program makes it: a track and its channel first, then
  // the viewer's offer; the viewer offers to receive video with a channel of
  // its own. Returns the answer's text.
  std::string Connect(
      TestPeer* server,
      TestPeer* viewer,
      const PeerConnectionInterface::RTCConfiguration& server_config = {}) {
    server->pc = CreatePeer(server, server_config);
    viewer->pc = CreatePeer(viewer);
    EXPECT_TRUE(server->pc && viewer->pc);
    if (!server->pc || !viewer->pc)
      return "";
    EXPECT_TRUE(
        server->pc->AddTrack(engine_->factory->CreateVideoTrack(source_, "video"),
                             {"stream"})
            .ok());
    EXPECT_TRUE(
        server->pc->AddTrack(engine_->factory->CreateAudioTrack("audio", tone_.get()),
                             {"stream"})
            .ok());
    auto channel =
        server->pc->CreateDataChannelOrError("ServerDataChannel", nullptr);
    EXPECT_TRUE(channel.ok());
    server_channel_ = std::make_unique<RecordingChannelObserver>(channel.value());
    auto viewer_channel = viewer->pc->CreateDataChannelOrError("chat", nullptr);
    EXPECT_TRUE(viewer_channel.ok());
    viewer_channel_ =
        std::make_unique<RecordingChannelObserver>(viewer_channel.value());

    PeerConnectionInterface::RTCOfferAnswerOptions options;
    options.offer_to_receive_video = 1;
    options.offer_to_receive_audio = 1;
    std::unique_ptr<SessionDescriptionInterface> offer =
        CreateDescription(viewer->pc.get(), true, options);
    EXPECT_TRUE(offer);
    if (!offer)
      return "";
    std::string offer_text;
    offer->ToString(&offer_text);
    EXPECT_EQ(SetDescription(viewer->pc.get(), true, std::move(offer)), "");
    EXPECT_EQ(SetDescription(server->pc.get(), false,
                             std::unique_ptr<SessionDescriptionInterface>(
                                 CreateSessionDescription("offer", offer_text,
                                                          nullptr))),
              "");
    std::unique_ptr<SessionDescriptionInterface> answer =
        CreateDescription(server->pc.get(), false);
    EXPECT_TRUE(answer);
    if (!answer)
      return "";
    std::string answer_text;
    answer->ToString(&answer_text);
    EXPECT_EQ(SetDescription(server->pc.get(), true, std::move(answer)), "");
    EXPECT_EQ(SetDescription(viewer->pc.get(), false,
                             std::unique_ptr<SessionDescriptionInterface>(
                                 CreateSessionDescription(
                                     "answer", answer_text, nullptr))),
              "");
    return answer_text;
  }

  // The viewer's candidates go to the server, which takes and ignores them;
  // the server's are in its answer.
  void TrickleViewerCandidates(TestPeer* viewer, TestPeer* server) {
    for (const TestPeer::Candidate& c : viewer->TakeCandidates()) {
      std::unique_ptr<IceCandidateInterface> candidate(
          CreateIceCandidate(c.mid, c.index, c.text, nullptr));
      ASSERT_TRUE(candidate) << c.text;
      EXPECT_TRUE(server->pc->AddIceCandidate(candidate.get())) << c.text;
    }
  }

  // The server's configuration with `stun` as its STUN server.
  static PeerConnectionInterface::RTCConfiguration WithStunServer(
      const FakeStunServer& stun) {
    PeerConnectionInterface::RTCConfiguration config;
    PeerConnectionInterface::IceServer server_entry;
    server_entry.urls = {"stun:127.0.0.1:" +
                         std::to_string(stun.address().port())};
    config.servers.push_back(server_entry);
    return config;
  }

  // Both sides let go of their observers and close.
  void HangUp(TestPeer* server, TestPeer* viewer) {
    viewer->Detach();
    server->Detach();
    server_channel_.reset();
    viewer_channel_.reset();
    viewer->pc->Close();
    server->pc->Close();
  }

  std::unique_ptr<TestEngine> engine_;
  rtc::scoped_refptr<SyntheticVideoSource> source_;
  rtc::scoped_refptr<ToneAudioSource> tone_;
  std::unique_ptr<RecordingChannelObserver> server_channel_;
  std::unique_ptr<RecordingChannelObserver> viewer_channel_;
};

TEST_F(SharedTransportLoopbackTest, ViewerDecodesMediaAndChannelsCarryText) {
  TestPeer server;
  TestPeer viewer;
  const std::string answer = Connect(&server, &viewer);
  ASSERT_NE(answer.find("a=ice-lite"), std::string::npos) << answer;
  EXPECT_NE(answer.find("a=candidate:"), std::string::npos);
  // The host candidates are told one by one as well, between "gathering"
  // and "complete".
  EXPECT_FALSE(server.candidates().empty());
  EXPECT_TRUE(server.HasEvent("gathering:gathering"));
  EXPECT_TRUE(server.HasEvent("gathering:complete"));

  ASSERT_TRUE(WaitFor([&] {
    TrickleViewerCandidates(&viewer, &server);
    return viewer.video_sink.frames() >= 10;
  }, std::chrono::seconds(30)))
      << "decoded frames: " << viewer.video_sink.frames();
  EXPECT_EQ(viewer.video_sink.width(), 320);
  EXPECT_TRUE(server.HasEvent("ice:connected"));
  // Opus from the tone: 10 ms blocks decoded at 48 kHz.
  EXPECT_TRUE(WaitFor([&] { return viewer.audio_sink.blocks() >= 50; }))
      << "decoded audio blocks: " << viewer.audio_sink.blocks();

  // The channel the server made before the offer, and the viewer's.
  ASSERT_TRUE(WaitFor([&] {
    return server_channel_->channel()->state() == DataChannelInterface::kOpen &&
           viewer_channel_->channel()->state() == DataChannelInterface::kOpen;
  }));
  EXPECT_TRUE(server_channel_->channel()->Send(DataBuffer("from server")));
  EXPECT_TRUE(viewer_channel_->channel()->Send(DataBuffer("from viewer")));
  ASSERT_TRUE(WaitFor([&] {
    return viewer.remote_channel() && server.remote_channel() &&
           !viewer.remote_channel()->messages().empty() &&
           !server.remote_channel()->messages().empty();
  }));
  EXPECT_EQ(viewer.remote_channel()->channel()->label(), "ServerDataChannel");
  EXPECT_EQ(viewer.remote_channel()->messages().front(), "from server");
  EXPECT_EQ(server.remote_channel()->channel()->label(), "chat");
  EXPECT_EQ(server.remote_channel()->messages().front(), "from viewer");
  // Announced "connecting", then open, as the other path does.
  EXPECT_TRUE(server.HasEvent("datachannel:chat:connecting"));
  EXPECT_EQ(server.remote_channel()->states().front(), "open");

  rtc::scoped_refptr<StatsWaiter> stats(new rtc::RefCountedObject<StatsWaiter>());
  server.pc->GetStats(stats.get());
  rtc::scoped_refptr<const RTCStatsReport> report = stats->Wait();
  ASSERT_TRUE(report);
  const RTCStats* pair = report->Get("CP01");
  ASSERT_TRUE(pair);
  bool has_remote = false;
  for (const RTCStatsMemberInterface* member : pair->Members()) {
    if (member->name() == std::string("remoteAddress"))
      has_remote = member->ValueToString().starts_with("127.0.0.1:");
  }
  EXPECT_TRUE(has_remote);

  HangUp(&server, &viewer);
}

TEST_F(SharedTransportLoopbackTest, ViewersShareOnePortAndOneEncoder) {
  TestPeer servers[2];
  TestPeer viewers[2];
  for (int i = 0; i < 2; ++i) {
    Connect(&servers[i], &viewers[i]);
    // The second viewer joins while the first is watching.
    ASSERT_TRUE(WaitFor([&] {
      TrickleViewerCandidates(&viewers[i], &servers[i]);
      return viewers[i].video_sink.frames() >= 5;
    }, std::chrono::seconds(30))) << "viewer " << i;
  }
  ASSERT_FALSE(servers[0].candidates().empty());
  EXPECT_EQ(servers[0].candidates().front().text,
            servers[1].candidates().front().text);
  EXPECT_EQ(ThreadsNamed("venc"), 1);
  const int frames = viewers[0].video_sink.frames();
  EXPECT_TRUE(
      WaitFor([&] { return viewers[0].video_sink.frames() >= frames + 5; }));
  server_channel_.reset();
  viewer_channel_.reset();
  for (int i = 0; i < 2; ++i) {
    viewers[i].Detach();
    servers[i].Detach();
    viewers[i].pc->Close();
    servers[i].pc->Close();
  }
}

TEST_F(SharedTransportLoopbackTest, EachSideSeesTheOtherHangUp) {
  for (bool server_hangs_up : {true, false}) {
    TestPeer server;
    TestPeer viewer;
    Connect(&server, &viewer);
    ASSERT_TRUE(WaitFor([&] {
      TrickleViewerCandidates(&viewer, &server);
      return viewer.video_sink.frames() >= 3;
    }, std::chrono::seconds(30)));
    TestPeer& leaving = server_hangs_up ? server : viewer;
    TestPeer& staying = server_hangs_up ? viewer : server;
    leaving.Detach();
    leaving.pc->Close();
    EXPECT_TRUE(WaitFor([&] {
      return staying.HasEvent("ice:failed") || staying.HasEvent("ice:closed");
    }, std::chrono::seconds(20)))
        << (server_hangs_up ? "the viewer" : "the server")
        << " did not see the hang-up";
    staying.Detach();
    server_channel_.reset();
    viewer_channel_.reset();
    staying.pc->Close();
  }
}

// Close from inside an event of the connection: nothing of it may run on
// afterwards (no sending starts, nothing freed is touched) and the encoder is
// released with it.
TEST_F(SharedTransportLoopbackTest, ServerClosesFromInsideItsEvents) {
  for (SelfClosingPeer::When when :
       {SelfClosingPeer::When::kPeerChannelAnnounced,
        SelfClosingPeer::When::kConnected}) {
    SelfClosingPeer server(when);
    TestPeer viewer;
    Connect(&server, &viewer);
    ASSERT_TRUE(WaitFor([&] {
      TrickleViewerCandidates(&viewer, &server);
      return server.closed_itself();
    }, std::chrono::seconds(30)));
    EXPECT_TRUE(WaitFor([&] { return ThreadsNamed("venc") == 0; }))
        << "the encoder outlived the connection that closed";
    // A sink left on the tone would be fed after its connection is gone.
    EXPECT_EQ(tone_->sink_count(), 0u);
    server.Detach();
    viewer.Detach();
    server_channel_.reset();
    viewer_channel_.reset();
    server.pc = nullptr;
    viewer.pc->Close();
  }
}

TEST_F(SharedTransportLoopbackTest, ViewerVanishesBeforeConnecting) {
  TestPeer server;
  server.pc = CreatePeer(&server);
  ASSERT_TRUE(server.pc);
  ASSERT_TRUE(
      server.pc->AddTrack(engine_->factory->CreateVideoTrack(source_, "video"), {"s"})
          .ok());
  // An offer of a viewer that will never check: the server answers it and
  // waits for checks that do not come.
  TestPeer viewer;
  viewer.pc = CreatePeer(&viewer);
  ASSERT_TRUE(viewer.pc);
  PeerConnectionInterface::RTCOfferAnswerOptions options;
  options.offer_to_receive_video = 1;
  std::unique_ptr<SessionDescriptionInterface> offer =
      CreateDescription(viewer.pc.get(), true, options);
  ASSERT_TRUE(offer);
  std::string offer_text;
  offer->ToString(&offer_text);
  viewer.pc->Close();
  ASSERT_EQ(SetDescription(server.pc.get(), false,
                           std::unique_ptr<SessionDescriptionInterface>(
                               CreateSessionDescription("offer", offer_text,
                                                        nullptr))),
            "");
  std::unique_ptr<SessionDescriptionInterface> answer =
      CreateDescription(server.pc.get(), false);
  ASSERT_TRUE(answer);
  ASSERT_EQ(SetDescription(server.pc.get(), true, std::move(answer)), "");
  EXPECT_FALSE(server.HasEvent("ice:failed"));
  EXPECT_TRUE(WaitFor([&] { return server.HasEvent("ice:failed"); },
                      std::chrono::seconds(60)));
  server.pc->Close();
}

// Behind a NAT the transport's socket has another address for the viewer:
// the one its STUN server reports (here an address of the namespace that
// the transport does not use) comes after the host candidate, in the answer
// and one by one; the call still runs over the host candidate.
TEST_F(SharedTransportLoopbackTest, AnswerCarriesTheAddressTheStunServerSees) {
  FakeStunServer stun;
  stun.AnswerEveryRequestWith(
      *internal::UdpAddress::FromIpAndPort("198.18.0.1", 41000));
  const PeerConnectionInterface::RTCConfiguration config = WithStunServer(stun);

  TestPeer server;
  TestPeer viewer;
  const std::string answer = Connect(&server, &viewer, config);
  const std::string srflx = " 198.18.0.1 41000 typ srflx raddr 127.0.0.1 rport ";
  const size_t host_at = answer.find(" typ host");
  const size_t srflx_at = answer.find(srflx);
  ASSERT_NE(srflx_at, std::string::npos) << answer;
  EXPECT_LT(host_at, srflx_at);
  const std::vector<TestPeer::Candidate> told = server.candidates();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_NE(told[0].text.find(" typ host"), std::string::npos);
  EXPECT_NE(told[1].text.find(srflx), std::string::npos) << told[1].text;

  ASSERT_TRUE(WaitFor([&] {
    TrickleViewerCandidates(&viewer, &server);
    return viewer.video_sink.frames() >= 3;
  }, std::chrono::seconds(30)));
  HangUp(&server, &viewer);
}

// Unless the trial says "Enabled", a server that its STUN server shows behind
// a NAT keeps webrtcbin: its checks open the way through a NAT that lets in
// only replies, where the answers of a lite agent cannot.
TEST_F(SharedTransportLoopbackTest, BehindANatWebrtcbinAnswersUnlessEnabled) {
  field_trial::InitFieldTrialsFromString(
      "WebRTC-Engine-IceLocalAddresses/127.0.0.1/");
  FakeStunServer stun;
  stun.AnswerEveryRequestWith(
      *internal::UdpAddress::FromIpAndPort("198.18.0.1", 41000));
  const PeerConnectionInterface::RTCConfiguration config = WithStunServer(stun);

  TestPeer server;
  TestPeer viewer;
  const std::string answer = Connect(&server, &viewer, config);
  EXPECT_FALSE(answer.empty());
  EXPECT_EQ(answer.find("a=ice-lite"), std::string::npos) << answer;
  HangUp(&server, &viewer);
}

// The server's own offer goes over the shared transport; an answer it cannot
// take (here without its BUNDLE group) is refused and changes nothing: the
// offer stands, and the viewer's real answer then connects and plays.
TEST_F(SharedTransportLoopbackTest, OwnOfferRefusesAnAnswerItCannotTake) {
  TestPeer server;
  TestPeer viewer;
  server.pc = CreatePeer(&server);
  viewer.pc = CreatePeer(&viewer);
  ASSERT_TRUE(server.pc && viewer.pc);
  ASSERT_TRUE(
      server.pc->AddTrack(engine_->factory->CreateVideoTrack(source_, "video"), {"s"})
          .ok());
  std::unique_ptr<SessionDescriptionInterface> offer =
      CreateDescription(server.pc.get(), true);
  ASSERT_TRUE(offer);
  std::string offer_text;
  offer->ToString(&offer_text);
  EXPECT_NE(offer_text.find("a=ice-lite"), std::string::npos) << offer_text;
  ASSERT_EQ(SetDescription(server.pc.get(), true, std::move(offer)), "");
  ASSERT_EQ(SetDescription(viewer.pc.get(), false,
                           std::unique_ptr<SessionDescriptionInterface>(
                               CreateSessionDescription("offer", offer_text,
                                                        nullptr))),
            "");
  std::unique_ptr<SessionDescriptionInterface> answer =
      CreateDescription(viewer.pc.get(), false);
  ASSERT_TRUE(answer);
  std::string answer_text;
  answer->ToString(&answer_text);
  ASSERT_EQ(SetDescription(viewer.pc.get(), true, std::move(answer)), "");
  std::string unbundled = answer_text;
  const size_t group = unbundled.find("a=group:BUNDLE");
  ASSERT_NE(group, std::string::npos) << answer_text;
  unbundled.erase(group, unbundled.find("\r\n", group) + 2 - group);

  const std::string error = SetDescription(
      server.pc.get(), false,
      std::unique_ptr<SessionDescriptionInterface>(
          CreateSessionDescription("answer", unbundled, nullptr)));
  EXPECT_NE(error.find("cannot take this answer (no BUNDLE group)"),
            std::string::npos)
      << error;
  EXPECT_EQ(server.pc->signaling_state(),
            PeerConnectionInterface::kHaveLocalOffer);
  EXPECT_EQ(SetDescription(server.pc.get(), false,
                           std::unique_ptr<SessionDescriptionInterface>(
                               CreateSessionDescription("answer", answer_text,
                                                        nullptr))),
            "");
  EXPECT_TRUE(WaitFor([&] { return viewer.video_sink.frames() >= 3; },
                      std::chrono::seconds(30)));
  EXPECT_FALSE(server.HasEvent("ice:failed"));
  HangUp(&server, &viewer);
}

// The viewer starts its checks as soon as it has the server's offer and its
// own answer; the answer reaches the server 3 s later, as over an
// application's signaling. The checks are answered meanwhile, and the viewer
// connects and plays once the answer is applied.
TEST_F(SharedTransportLoopbackTest, OwnOfferConnectsWhenTheAnswerComesLate) {
  TestPeer server;
  TestPeer viewer;
  server.pc = CreatePeer(&server);
  viewer.pc = CreatePeer(&viewer);
  ASSERT_TRUE(server.pc && viewer.pc);
  ASSERT_TRUE(
      server.pc->AddTrack(engine_->factory->CreateVideoTrack(source_, "video"), {"s"})
          .ok());
  std::unique_ptr<SessionDescriptionInterface> offer =
      CreateDescription(server.pc.get(), true);
  ASSERT_TRUE(offer);
  std::string offer_text;
  offer->ToString(&offer_text);
  ASSERT_EQ(SetDescription(server.pc.get(), true, std::move(offer)), "");
  ASSERT_EQ(SetDescription(viewer.pc.get(), false,
                           std::unique_ptr<SessionDescriptionInterface>(
                               CreateSessionDescription("offer", offer_text,
                                                        nullptr))),
            "");
  std::unique_ptr<SessionDescriptionInterface> answer =
      CreateDescription(viewer.pc.get(), false);
  ASSERT_TRUE(answer);
  std::string answer_text;
  answer->ToString(&answer_text);
  ASSERT_EQ(SetDescription(viewer.pc.get(), true, std::move(answer)), "");
  // The viewer's checks get their answers before the server has its answer.
  EXPECT_TRUE(WaitFor(
      [&] {
        return viewer.HasEvent("ice:connected") ||
               viewer.HasEvent("ice:completed");
      },
      std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_EQ(SetDescription(server.pc.get(), false,
                           std::unique_ptr<SessionDescriptionInterface>(
                               CreateSessionDescription("answer", answer_text,
                                                        nullptr))),
            "");
  EXPECT_TRUE(WaitFor([&] { return viewer.video_sink.frames() >= 3; },
                      std::chrono::seconds(30)));
  EXPECT_FALSE(server.HasEvent("ice:failed"));
  EXPECT_FALSE(viewer.HasEvent("ice:failed"));
  HangUp(&server, &viewer);
}

}  // namespace
}  // namespace webrtc::test
