// RTSPConnection against a real RTSP server (started by run_rtsp_integration.sh inside a private
// network namespace): offered sessions, frames, transports, authentication, errors, both timers
// and restarts. The loop runs on the test thread, so the recorder needs no locks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Environment.h"
#include "RTSPConnection.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Lets the test script move hosts and ports; the fallback applies when the variable is unset.
std::string env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

// Plain RTSP and RTSPS ports, a port where the tests expect no answer, and a scripted server whose
// log lines tests match.
const std::string kHost = env("RTSP_HOST", "127.0.0.1");
const std::string kPort = env("RTSP_PORT", "8554");
const std::string kTlsPort = env("RTSPS_PORT", "8555");
const std::string kSilentPort = env("RTSP_SILENT_PORT", "8556");
const std::string kScriptedPort = env("RTSP_SCRIPTED_PORT", "8557");
// Passed wherever a test needs no options.
const std::map<std::string, std::string> kNoOptions;

// A plain-RTSP URL on the main server for the given mount path.
std::string rtspUrl(const std::string& path) { return "rtsp://" + kHost + ":" + kPort + path; }

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The server's request log. With RTSP_SERVER_LOG unset it reads /dev/null, which is empty.
std::string serverLog() { return readFile(env("RTSP_SERVER_LOG", "/dev/null")); }

size_t countLines(const std::string& text, const std::string& prefix) {
  size_t count = 0;
  std::istringstream lines(text);
  // rfind(prefix, 0) only matches at position 0, so this counts lines that begin with the prefix.
  for (std::string line; std::getline(lines, line);) count += line.rfind(prefix, 0) == 0;
  return count;
}

// Keeps what an RTSPConnection reports through its callback, keyed by session id. Tests can act on
// the first offer and on each connection timeout.
class Recorder : public RTSPConnection::Callback {
 public:
  struct Session {
    std::string id, media, codec, sdp;
  };
  std::vector<Session> sessions;
  // Frames per session id.
  std::map<std::string, int> frames;     // by id
  std::map<std::string, int> badPrefix;  // H.264/H.265 frames without a start code, by id
  std::vector<std::string> errors;
  int connectionTimeouts = 0;
  int dataTimeouts = 0;
  // Decides each offer by media type; the default accepts all.
  std::function<bool(const std::string& media)> accept = [](const std::string&) { return true; };
  std::function<void(RTSPConnection&)> onConnectionTimeoutDo;
  std::function<void()> onFirstSessionDo;

  bool onNewSession(const char* id, const char* media, const char* codec,
                    const char* sdp) override {
    sessions.push_back({id, media, codec, sdp});
    // Runs once, on the first offer, so a test can act from inside the connection's own callback.
    if (sessions.size() == 1 && onFirstSessionDo) onFirstSessionDo();
    // The session is recorded even when it is refused.
    return accept(media);
  }
  bool onData(const char* id, unsigned char* buffer, ssize_t size, timeval) override {
    ++frames[id];
    const std::string codec = codecOf(id);
    // An H.264/H.265 frame counts as bad unless it is longer than four bytes and begins with 00 00
    // 00 01.
    if ((codec == "H264" || codec == "H265") &&
        !(size > 4 && buffer[0] == 0 && buffer[1] == 0 && buffer[2] == 0 && buffer[3] == 1)) {
      ++badPrefix[id];
    }
    return true;
  }
  // Every error is kept, so tests can check it came exactly once and with which wording.
  void onError(RTSPConnection&, const char* message) override { errors.emplace_back(message); }
  void onConnectionTimeout(RTSPConnection& connection) override {
    ++connectionTimeouts;
    if (onConnectionTimeoutDo) onConnectionTimeoutDo(connection);
  }
  void onDataTimeout(RTSPConnection&) override { ++dataTimeouts; }

  // Returns an empty codec for an id that was never offered.
  std::string codecOf(const std::string& id) const {
    for (const auto& session : sessions) {
      if (session.id == id) return session.codec;
    }
    return "";
  }
  int framesOf(const std::string& codec) const {
    int count = 0;
    // Sums frames over every session with this codec, for example both ids if two offers carried
    // H264.
    for (const auto& [id, n] : frames) count += codecOf(id) == codec ? n : 0;
    return count;
  }
  bool offered(const std::string& media, const std::string& codec) const {
    for (const auto& session : sessions) {
      if (session.media == media && session.codec == codec) return true;
    }
    return false;
  }
};

// Runs the loop on this thread until `done` holds or `limit` passes; true when `done` held.
class Loop {
 public:
  // The environment the connections under test are built on.
  Environment& environment() { return m_env; }

  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // done is stored for check, which calls it from inside the loop.
    m_done = done;
    m_deadline = Clock::now() + limit;
    // A previous stop left the flag set, so it is cleared before the loop runs again.
    m_stop = 0;
    // The first check runs on the next turn of the loop; check then reschedules itself.
    m_env.taskScheduler().scheduleDelayedTask(0, &Loop::check, this);
    m_env.mainloop();
    // Evaluated again after the loop, so a deadline stop returns false unless done happens to
    // hold.
    return m_done();
  }
  void runFor(std::chrono::milliseconds time) {
    // A done that never holds makes the loop run for the full time.
    runUntil([] { return false; }, time);
  }

 private:
  static void check(void* clientData) {
    auto* self = static_cast<Loop*>(clientData);
    if (self->m_done() || Clock::now() >= self->m_deadline) {
      self->m_env.stop();
      return;
    }
    // 10000 µs, so done and the deadline are noticed at most about 10 ms late.
    self->m_env.taskScheduler().scheduleDelayedTask(10000, &Loop::check, self);
  }

  char m_stop = 0;
  // Built after m_stop, which it refers to, by declaration order.
  Environment m_env{m_stop};
  std::function<bool()> m_done;
  Clock::time_point m_deadline;
};

TEST(RTSPConnectionIntegrationTest, UdpSessionOffersVideoAndAudioAndTearsDownOnDestruction) {
  Loop loop;
  Recorder recorder;
  auto connection = std::make_unique<RTSPConnection>(&loop.environment(), &recorder,
                                                     rtspUrl("/h264").c_str(), kNoOptions, 0);
  ASSERT_TRUE(loop.runUntil(
      [&] { return recorder.framesOf("H264") >= 10 && recorder.framesOf("PCMU") >= 5; }, 8000ms))
      << "video frames " << recorder.framesOf("H264") << ", audio frames "
      << recorder.framesOf("PCMU");
  ASSERT_EQ(recorder.sessions.size(), 2u);
  EXPECT_EQ(recorder.sessions[0].media, "video");
  EXPECT_EQ(recorder.sessions[0].codec, "H264");
  EXPECT_NE(recorder.sessions[0].sdp.find("a=rtpmap:96 H264/90000"), std::string::npos);
  EXPECT_EQ(recorder.sessions[1].media, "audio");
  EXPECT_EQ(recorder.sessions[1].codec, "PCMU");
  EXPECT_TRUE(recorder.badPrefix.empty());
  // errors.front() is only streamed when the expectation fails, that is, when the list is not
  // empty.
  EXPECT_TRUE(recorder.errors.empty()) << recorder.errors.front();

  testing::internal::CaptureStderr();
  // Destroying the connection closes both sinks, which prints one close line each.
  connection.reset();
  const std::string console = testing::internal::GetCapturedStderr();
  EXPECT_NE(console.find("Close session: video/H264\n"), std::string::npos) << console;
  EXPECT_NE(console.find("Close session: audio/PCMU\n"), std::string::npos) << console;
  loop.runFor(300ms);  // the server reads the TEARDOWN
  const std::string log = serverLog();
  EXPECT_GE(countLines(log, "TEARDOWN /h264"), 1u) << log;
  // With no transport option, SETUP asks for UDP unicast with client ports.
  EXPECT_NE(log.find("SETUP /h264/stream=0 Transport=RTP/AVP;unicast;client_port="),
            std::string::npos)
      << log;
}

// One parametrised case: URL, options, the media and codec that must be offered, and an optional
// server log line.
struct TransportCase {
  const char* name;
  std::string url;
  std::map<std::string, std::string> opts;
  const char* media;
  const char* codec;
  // Empty skips the server log check.
  std::string serverLogLine = {};  // what the server saw of the transport, or empty
};

class RTSPTransportTest : public testing::TestWithParam<TransportCase> {};

TEST_P(RTSPTransportTest, OffersTheTrackAndDeliversFrames) {
  const TransportCase& c = GetParam();
  Loop loop;
  Recorder recorder;
  RTSPConnection connection(&loop.environment(), &recorder, c.url.c_str(), c.opts, 0);
  const bool received = loop.runUntil(
      [&] { return recorder.framesOf(c.codec) >= 5 || !recorder.errors.empty(); }, 8000ms);
  EXPECT_TRUE(recorder.errors.empty()) << recorder.errors.front();
  EXPECT_TRUE(received) << c.name << ": " << recorder.framesOf(c.codec) << " frames";
  EXPECT_TRUE(recorder.offered(c.media, c.codec)) << c.name;
  // Checked for H.264/H.265 cases only; other codecs never count as bad.
  EXPECT_TRUE(recorder.badPrefix.empty()) << c.name;
  if (!c.serverLogLine.empty()) {
    const std::string log = serverLog();
    EXPECT_NE(log.find(c.serverLogLine), std::string::npos) << c.name << ": " << log;
  }
}

// Covers each server mount, the tcp and http transports, RTSPS, Digest authentication and
// multicast. Cases with a log line also check the transport the server saw.
INSTANTIATE_TEST_SUITE_P(
    ServerMounts, RTSPTransportTest,
    testing::Values(
        TransportCase{"H265overTcp",
                      rtspUrl("/h265"),
                      {{"rtptransport", "tcp"}},
                      "video",
                      "H265",
                      "SETUP /h265/stream=0 Transport=RTP/AVP/TCP;unicast;interleaved=0-1"},
        TransportCase{"VP8", rtspUrl("/vp8"), {}, "video", "VP8"},
        TransportCase{"VP9overHttpTunnel",
                      rtspUrl("/vp9"),
                      {{"rtptransport", "http"}},
                      "video",
                      "VP9",
                      // tunnelled requests reach the server like others; media share the connection
                      "SETUP /vp9/stream=0 Transport=RTP/AVP/TCP;unicast;interleaved=0-1"},
        TransportCase{"Mjpeg", rtspUrl("/mjpeg"), {}, "video", "JPEG"},
        TransportCase{"Aac", rtspUrl("/aac"), {}, "audio", "MPEG4-GENERIC"},
        TransportCase{"OpusOverTcp", rtspUrl("/opus"), {{"rtptransport", "tcp"}}, "audio", "OPUS"},
        TransportCase{"Pcmu", rtspUrl("/pcmu"), {}, "audio", "PCMU"},
        TransportCase{"Rtsps", "rtsps://" + kHost + ":" + kTlsPort + "/h264", {}, "video", "H264"},
        TransportCase{"RtspsOverTcp",
                      "rtsps://" + kHost + ":" + kTlsPort + "/h265",
                      {{"rtptransport", "tcp"}},
                      "video",
                      "H265"},
        TransportCase{"RtspsOverHttpTunnel",
                      "rtsps://" + kHost + ":" + kTlsPort + "/pcmu",
                      {{"rtptransport", "http"}},
                      "audio",
                      "PCMU"},
        TransportCase{"DigestAuth",
                      "rtsp://user:secret@" + kHost + ":" + kPort + "/auth",
                      {},
                      "video",
                      "H264",
                      "DESCRIBE /auth Authorization=Digest"},
        TransportCase{"Multicast",
                      rtspUrl("/multicast"),
                      {{"rtptransport", "multicast"}},
                      "video",
                      "H264",
                      "SETUP /multicast/stream=0 Transport=RTP/AVP;multicast"}),
    [](const testing::TestParamInfo<TransportCase>& param) {
      // The case name becomes the test's name suffix.
      return std::string(param.param.name);
    });

// A URL that must fail, and a text the single reported error must contain.
struct ErrorCase {
  const char* name;
  std::string url;
  const char* error;
};

class RTSPErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(RTSPErrorTest, ReportsTheReasonOnce) {
  const ErrorCase& c = GetParam();
  Loop loop;
  Recorder recorder;
  testing::internal::CaptureStderr();
  // A 5 s connection timeout keeps the timeout out of the 4 s wait.
  RTSPConnection connection(&loop.environment(), &recorder, c.url.c_str(), {{"timeout", "5"}}, 0);
  loop.runUntil([&] { return !recorder.errors.empty(); }, 4000ms);
  // A little more loop time, so a second report would be caught.
  loop.runFor(100ms);
  const std::string console = testing::internal::GetCapturedStderr();
  ASSERT_EQ(recorder.errors.size(), 1u) << c.name;
  EXPECT_NE(recorder.errors[0].find(c.error), std::string::npos)
      << c.name << ": " << recorder.errors[0];
  // The console carries the same message behind "Failed to DESCRIBE: ".
  EXPECT_NE(console.find("Failed to DESCRIBE: " + recorder.errors[0] + "\n"), std::string::npos)
      << console;
  EXPECT_TRUE(recorder.sessions.empty());
  // The password "wrong" from the WrongPassword URL must never appear on the console.
  EXPECT_EQ(console.find("wrong"), std::string::npos)
      << "a password reached the console: " << console;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RTSPErrorTest,
    testing::Values(ErrorCase{"NoServer", "rtsp://" + kHost + ":8599/h264", "Connection refused"},
                    ErrorCase{"WrongPassword", "rtsp://user:wrong@" + kHost + ":" + kPort + "/auth",
                              "401 Unauthorized"},
                    ErrorCase{"NoSuchMount", rtspUrl("/nothing"), "404 Not Found"}),
    [](const testing::TestParamInfo<ErrorCase>& param) { return std::string(param.param.name); });

TEST(RTSPConnectionIntegrationTest, ConnectionTimeoutFiresOnceAndStartMakesANewClient) {
  Loop loop;
  Recorder recorder;
  int restarts = 0;
  recorder.onConnectionTimeoutDo = [&](RTSPConnection& connection) {
    // Restarts only on the first timeout, so the second timeout must come from the new client.
    if (restarts++ == 0) connection.start(0);  // like the video capturer: at once on a timeout
  };
  const auto begin = Clock::now();
  RTSPConnection connection(&loop.environment(), &recorder,
                            ("rtsp://" + kHost + ":" + kSilentPort + "/x").c_str(),
                            {{"timeout", "1"}}, 0);
  ASSERT_TRUE(loop.runUntil([&] { return recorder.connectionTimeouts >= 1; }, 3000ms));
  // The timeout does not fire before about its 1 s.
  EXPECT_GE(Clock::now() - begin, 900ms);
  // The restarted client has a timer of its own; the first one is not rearmed.
  ASSERT_TRUE(loop.runUntil([&] { return recorder.connectionTimeouts >= 2; }, 3000ms));
  // Long enough for a third timeout if the first client's timer were still armed.
  loop.runFor(1300ms);
  // One timeout from each client, no more.
  EXPECT_EQ(recorder.connectionTimeouts, 2);
  EXPECT_TRUE(recorder.errors.empty());
}

TEST(RTSPConnectionIntegrationTest, TimeoutOfZeroFiresOnTheNextTurn) {
  Loop loop;
  Recorder recorder;
  RTSPConnection connection(&loop.environment(), &recorder,
                            ("rtsp://" + kHost + ":" + kSilentPort + "/x").c_str(),
                            {{"timeout", "0"}}, 0);
  // A zero timeout fires well within 200 ms.
  EXPECT_TRUE(loop.runUntil([&] { return recorder.connectionTimeouts >= 1; }, 200ms));
}

TEST(RTSPConnectionIntegrationTest, DataTimeoutFiresOnceWhenTheStreamStops) {
  Loop loop;
  Recorder recorder;
  RTSPConnection connection(&loop.environment(), &recorder, rtspUrl("/short").c_str(),
                            {{"timeout", "1"}}, 0);
  // First frames arrive; then the stream stops and the data timer can run out.
  ASSERT_TRUE(loop.runUntil([&] { return recorder.framesOf("H264") > 0; }, 4000ms));
  ASSERT_TRUE(loop.runUntil([&] { return recorder.dataTimeouts >= 1; }, 4000ms));
  // 1.5 s more shows that the data timeout does not repeat.
  loop.runFor(1500ms);
  EXPECT_EQ(recorder.dataTimeouts, 1);
  // A connection that got data reports no connection timeout.
  EXPECT_EQ(recorder.connectionTimeouts, 0);
}

TEST(RTSPConnectionIntegrationTest, TwoStartsInARowMakeOneNewClient) {
  Loop loop;
  Recorder recorder;
  // Set after construction; the callback only runs from the loop, which starts later.
  RTSPConnection* self = nullptr;
  recorder.onFirstSessionDo = [&] {
    // Both starts come from inside one callback. The counts below allow only one new client, so
    // the later start(0) must take the place of the pending start(1).
    self->start(1);
    self->start(0);
  };
  RTSPConnection connection(&loop.environment(), &recorder, rtspUrl("/pcmu").c_str(), kNoOptions,
                            0);
  self = &connection;
  // The server log is shared across tests, so DESCRIBE lines are counted from this point on.
  const size_t describesBefore = countLines(serverLog(), "DESCRIBE /pcmu");
  ASSERT_TRUE(loop.runUntil(
      [&] { return recorder.sessions.size() >= 2 && recorder.framesOf("PCMU") > 0; }, 5000ms));
  loop.runFor(1500ms);  // long enough for a start(1) that was not dropped
  EXPECT_EQ(recorder.sessions.size(), 2u);
  // Two DESCRIBEs: the first client and one restart.
  EXPECT_EQ(countLines(serverLog(), "DESCRIBE /pcmu") - describesBefore, 2u);
  EXPECT_TRUE(recorder.errors.empty()) << recorder.errors.front();
}

TEST(RTSPConnectionIntegrationTest, NptStartPlaysPausesAndPlaysAgainFromThatPosition) {
  Loop loop;
  Recorder recorder;
  testing::internal::CaptureStderr();
  {
    // npttime in the query sets the play start, which the server logs as npt=12.500-.
    RTSPConnection connection(&loop.environment(), &recorder, rtspUrl("/vod?npttime=12.5").c_str(),
                              kNoOptions, 0);
    // Frames may come before the PAUSE; done once the second PLAY was asked for and answered with
    // frames.
    int framesAtSecondPlay = -1;
    loop.runUntil(
        [&] {
          // Notes the frame count once the server has logged the second PLAY.
          if (framesAtSecondPlay < 0 && countLines(serverLog(), "PLAY /vod") >= 2) {
            framesAtSecondPlay = recorder.framesOf("H264");
          }
          // Three frames after the second PLAY show that playing resumed; an error ends the wait
          // as well.
          return (framesAtSecondPlay >= 0 && recorder.framesOf("H264") >= framesAtSecondPlay + 3) ||
                 !recorder.errors.empty();
        },
        6000ms);
  }
  const std::string console = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(recorder.errors.empty()) << recorder.errors.front();
  EXPECT_GE(recorder.framesOf("H264"), 3);
  EXPECT_NE(console.find("PLAY INIT OK\n"), std::string::npos) << console;
  const std::string log = serverLog();
  // Both PLAYs ask for the same start position, and exactly one PAUSE was sent.
  EXPECT_EQ(countLines(log, "PLAY /vod Range=npt=12.500-"), 2u) << log;
  EXPECT_EQ(countLines(log, "PAUSE /vod"), 1u) << log;
}

TEST(RTSPConnectionIntegrationTest, RefusedSubsessionIsClosedAtOnceAndNotAgainAtDestruction) {
  Loop loop;
  Recorder recorder;
  // Accepts video only, so the audio subsession is refused.
  recorder.accept = [](const std::string& media) { return media == "video"; };
  testing::internal::CaptureStderr();
  {
    RTSPConnection connection(&loop.environment(), &recorder, rtspUrl("/h264").c_str(), kNoOptions,
                              0);
    // The refused audio track never delivers; only video frames are awaited.
    ASSERT_TRUE(loop.runUntil([&] { return recorder.framesOf("H264") >= 3; }, 6000ms));
  }
  const std::string console = testing::internal::GetCapturedStderr();
  EXPECT_EQ(recorder.framesOf("PCMU"), 0);
  EXPECT_NE(console.find("Start playing sink for \"video/H264\" subsession\n"), std::string::npos)
      << console;
  // The refused audio sink was never started.
  EXPECT_EQ(console.find("Start playing sink for \"audio/PCMU\""), std::string::npos) << console;
  EXPECT_NE(console.find("Close session: video/H264\n"), std::string::npos) << console;
  // The refused sink was already closed, so destruction prints no close line for it.
  EXPECT_EQ(console.find("Close session: audio/PCMU"), std::string::npos) << console;
}

// A camera-like server: Digest with qop=auth and parameters in another order, a request of its
// own before the PLAY answer, and media interleaved right behind that answer.
TEST(RTSPConnectionIntegrationTest, DigestWithQopAndInterleavedMediaFromAScriptedServer) {
  Loop loop;
  Recorder recorder;
  const std::string url = "rtsp://user:secret@" + kHost + ":" + kScriptedPort + "/qop";
  // Over TCP the media come interleaved on the RTSP connection itself.
  RTSPConnection connection(&loop.environment(), &recorder, url.c_str(), {{"rtptransport", "tcp"}},
                            0);
  ASSERT_TRUE(loop.runUntil(
      [&] { return recorder.framesOf("H264") >= 4 || !recorder.errors.empty(); }, 4000ms))
      << recorder.framesOf("H264") << " frames";
  EXPECT_TRUE(recorder.errors.empty()) << recorder.errors.front();
  EXPECT_TRUE(recorder.badPrefix.empty());
  const std::string log = serverLog();
  const std::string base = "rtsp://" + kHost + ":" + kScriptedPort + "/qop";
  // Each of DESCRIBE, SETUP and PLAY passed the server's Digest check.
  EXPECT_NE(log.find("AUTH-OK DESCRIBE " + base + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("AUTH-OK SETUP " + base + "/track1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("AUTH-OK PLAY " + base + "\n"), std::string::npos) << log;
  // No request failed authentication.
  EXPECT_EQ(log.find("AUTH-BAD"), std::string::npos) << log;
  // The client answered the server's own request with 405.
  EXPECT_NE(log.find("CLIENT-ANSWERED 405"), std::string::npos) << log;
}

TEST(RTSPConnectionIntegrationTest, BasicAuthenticationFromUrlCredentials) {
  Loop loop;
  Recorder recorder;
  const std::string url = "rtsp://user:secret@" + kHost + ":" + kScriptedPort + "/basic";
  RTSPConnection connection(&loop.environment(), &recorder, url.c_str(), {{"rtptransport", "tcp"}},
                            0);
  ASSERT_TRUE(loop.runUntil(
      [&] { return recorder.framesOf("H264") >= 4 || !recorder.errors.empty(); }, 4000ms));
  EXPECT_TRUE(recorder.errors.empty()) << recorder.errors.front();
  // PLAY passed with Basic credentials taken from the URL.
  EXPECT_NE(serverLog().find("AUTH-OK PLAY rtsp://" + kHost + ":" + kScriptedPort + "/basic\n"),
            std::string::npos);
}

TEST(RTSPConnectionIntegrationTest, AllSetupsRefusedStillLeadsToPlay) {
  Loop loop;
  Recorder recorder;
  const std::string url = "rtsp://" + kHost + ":" + kScriptedPort + "/refuse";
  testing::internal::CaptureStderr();
  RTSPConnection connection(&loop.environment(), &recorder, url.c_str(), kNoOptions, 0);
  // Waits for the two expected errors: the SETUP refusal and the PLAY failure.
  loop.runUntil([&] { return recorder.errors.size() >= 2; }, 3000ms);
  const std::string console = testing::internal::GetCapturedStderr();
  // No session at the server, so the PLAY fails before it is sent.
  EXPECT_EQ(recorder.errors,
            (std::vector<std::string>{"461 Unsupported transport",
                                      "No RTSP session is currently in progress"}));
  // Each failure is printed with the step that failed.
  EXPECT_NE(console.find("Failed to SETUP: 461 Unsupported transport\n"), std::string::npos);
  EXPECT_NE(console.find("Failed to PLAY: No RTSP session is currently in progress\n"),
            std::string::npos);
  // No subsession was offered after every SETUP was refused.
  EXPECT_TRUE(recorder.sessions.empty());
}

TEST(RTSPConnectionIntegrationTest, DescribeFollowsARedirect) {
  Loop loop;
  Recorder recorder;
  const std::string url = "rtsp://" + kHost + ":" + kScriptedPort + "/moved";
  RTSPConnection connection(&loop.environment(), &recorder, url.c_str(), {{"rtptransport", "tcp"}},
                            0);
  ASSERT_TRUE(loop.runUntil(
      [&] { return recorder.framesOf("H264") >= 4 || !recorder.errors.empty(); }, 4000ms));
  EXPECT_TRUE(recorder.errors.empty()) << recorder.errors.front();
  // The SETUP went to the redirect target /open, not to /moved.
  EXPECT_NE(
      serverLog().find("SCRIPTED SETUP rtsp://" + kHost + ":" + kScriptedPort + "/open/track1"),
      std::string::npos);
}

TEST(RTSPConnectionIntegrationTest, RtspsSendsTheHostNameAsSni) {
  Loop loop;
  Recorder recorder;
  // An error is expected; only the name sent in the handshake is checked.
  RTSPConnection connection(&loop.environment(), &recorder, "rtsps://localhost:8558/x", kNoOptions,
                            0);
  ASSERT_TRUE(loop.runUntil([&] { return !recorder.errors.empty(); }, 3000ms));
  // The SNI log shows that the name from the URL, not an address, was sent.
  EXPECT_NE(readFile(env("RTSP_SNI_LOG", "/dev/null")).find("SNI localhost\n"), std::string::npos);
}

TEST(RTSPConnectionIntegrationTest, ServerClosingTheConnectionIsReportedAsSuch) {
  Loop loop;
  Recorder recorder;
  const std::string url = "rtsp://" + kHost + ":" + kScriptedPort + "/close";
  RTSPConnection connection(&loop.environment(), &recorder, url.c_str(), kNoOptions, 0);
  ASSERT_TRUE(loop.runUntil([&] { return !recorder.errors.empty(); }, 3000ms));
  // Exactly one error, with exactly this wording.
  EXPECT_EQ(recorder.errors, std::vector<std::string>{"Connection closed by the server"});
}

}  // namespace
