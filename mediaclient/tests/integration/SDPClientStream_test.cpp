// Receives RTP streams from ffmpeg senders through SDPClient, inside a private network namespace.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "../RecordingCallback.h"
#include "ChildProcess.h"
#include "JpegCheck.h"
#include "SDPClient.h"

namespace {

// Set once in SetUpTestSuite and read by every test's SetUp. It is true only when the process
// moved into its own network namespace and brought loopback up there.
bool g_isolated = false;
bool g_multicast = false;

// Each test builds one SDPClient from SDP text and streams to it from an ffmpeg child for about
// two seconds. It then inspects what the recording callback kept.
class SDPClientStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Own network namespace with only a loopback interface: nothing can leave the machine, and
    // fixed ports cannot clash with other tests. Needs root; the tests skip otherwise.
    g_isolated = ::unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up") == 0;
    // Tried only after isolation succeeded, so the route change stays inside the private namespace
    // and never touches the host's own network setup.
    g_multicast =
        g_isolated &&
        std::system("ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo") == 0;
  }
  void SetUp() override {
    if (!g_isolated) GTEST_SKIP() << "needs a private network namespace (root)";
    // A non-zero exit status from "command -v" means the shell finds no ffmpeg on PATH.
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg missing";
  }

  // Builds the client, runs its loop while `sender` streams, then tears down in the owner's order.
  void receive(const std::string& sdp, const std::vector<std::string>& sender) {
    char stop = 0;
    Environment env(stop);
    auto client = std::make_unique<SDPClient>(&env, &callback, sdp.c_str());
    // Read before the loop thread exists, so it counts only the offers made while the client was
    // constructed; the H264 test expects exactly one there.
    offersBeforeLoop = callback.offers.size();
    // The event loop runs on its own thread so that this thread can start the sender and wait for
    // it meanwhile.
    std::thread loop([&env] { env.mainloop(); });
    {
      ChildProcess ffmpeg(sender);
      // Allows up to 20 s for a sender that streams about 2 s at native rate (-re).
      EXPECT_TRUE(ffmpeg.waitFor(std::chrono::seconds(20)));
      EXPECT_EQ(ffmpeg.exitStatus(), 0);
      // Keeps the loop running a little after the sender exits, so packets still queued on the
      // sockets are handled before the stop.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Stop and join come before the client is destroyed, so the loop thread no longer runs while
    // the client goes away.
    env.stop();
    loop.join();
    // Only the client's destruction is captured, so closeLines holds just the lines written while
    // its sessions close, e.g. "Close session: video/H264\n".
    testing::internal::CaptureStderr();
    client.reset();
    closeLines = testing::internal::GetCapturedStderr();
  }

  // Builds the command line for an ffmpeg sender: 2 s of a 320x240, 25 fps test pattern read in
  // real time, then the given encoder options, then RTP output to url. That is about 50 video
  // frames, of which the tests require at least 40.
  static std::vector<std::string> ffmpeg(std::vector<std::string> encode, const std::string& url) {
    std::vector<std::string> argv = {
        "ffmpeg",   "-hide_banner", "-loglevel", "error",
        "-nostdin", "-re",          "-t",        "2",
        "-f",       "lavfi",        "-i",        "testsrc=size=320x240:rate=25"};
    argv.insert(argv.end(), encode.begin(), encode.end());
    argv.insert(argv.end(), {"-f", "rtp", url});
    return argv;
  }

  // Keeps the recorded frames of one offer id, in arrival order.
  std::vector<RecordingCallback::Frame> framesOf(const std::string& id) const {
    std::vector<RecordingCallback::Frame> result;
    for (const auto& frame : callback.frames) {
      if (frame.id == id) result.push_back(frame);
    }
    return result;
  }

  // Writes the frames one after another and lets ffprobe count the decodable pictures.
  static std::string probe(const std::vector<RecordingCallback::Frame>& frames,
                           const std::string& format,
                           const std::vector<std::uint8_t>& header = {}) {
    // The file is named after the process id, so test binaries running at once do not share it.
    const auto path =
        std::filesystem::temp_directory_path() / ("sdpclient_stream_" + std::to_string(::getpid()));
    {
      // The stream closes at the end of this block, so all bytes are in the file before ffprobe
      // opens the path.
      std::ofstream out(path, std::ios::binary);
      // An empty header writes nothing; only the IVF test passes one.
      out.write(reinterpret_cast<const char*>(header.data()),
                static_cast<std::streamsize>(header.size()));
      for (const auto& frame : frames)
        out.write(reinterpret_cast<const char*>(frame.bytes.data()),
                  static_cast<std::streamsize>(frame.bytes.size()));
    }
    // With csv=p=0, ffprobe prints "width,height,nb_read_frames", e.g. "320,240,50". The tests
    // split that text after its first eight characters.
    const std::string result =
        captureOutput("ffprobe -v error -f " + format +
                      " -count_frames -select_streams v:0 "
                      "-show_entries stream=width,height,nb_read_frames -of csv=p=0 " +
                      path.string());
    // The file is removed before returning, whatever ffprobe reported.
    std::filesystem::remove(path);
    return result;
  }

  // Frame times must be wall-clock based: the first within 30 s of now, and first to last between
  // 1 and 3 s for a sender that runs 2 s.
  static void expectPlausibleTimes(const std::vector<RecordingCallback::Frame>& frames) {
    // An ASSERT in a void helper returns only from the helper; the calling test goes on but is
    // marked failed.
    ASSERT_GE(frames.size(), 2u);
    timeval now{};
    gettimeofday(&now, nullptr);
    // Converts a timeval to whole microseconds in 64 bits, e.g. 2 s and 500 µs give 2000500.
    const auto micros = [](timeval t) { return std::int64_t{t.tv_sec} * 1000000 + t.tv_usec; };
    EXPECT_LT(std::abs(micros(frames.front().pts) - micros(now)), 30'000'000);  // wall-clock based
    const double span =
        static_cast<double>(micros(frames.back().pts) - micros(frames.front().pts)) / 1e6;
    EXPECT_GT(span, 1.0);
    EXPECT_LT(span, 3.0);
  }

  // Records the client's offers and frames. Tests set its accept list before calling receive when
  // audio should be taken.
  RecordingCallback callback;
  std::size_t offersBeforeLoop = 0;
  // Holds the text written to stderr while the client was destroyed.
  std::string closeLines;
};

// For each frame, returns the H.264 NAL unit type (low five bits of the byte after a four-byte
// start code), or -1 when the frame is too short to hold one.
std::vector<int> h264Types(const std::vector<RecordingCallback::Frame>& frames) {
  std::vector<int> types;
  for (const auto& f : frames) types.push_back(f.bytes.size() > 4 ? f.bytes[4] & 0x1f : -1);
  return types;
}

// Sends H.264 on port 5004. The test expects one offer, made by the constructor, carrying the SDP
// verbatim; start-coded frames; parameter sets and IDR pictures; and a stream that decodes at
// 320x240.
TEST_F(SDPClientStreamTest, H264FramesAreStartCodedNalUnitsThatDecode) {
  const std::string sdp = "m=video 5004 RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 H264\r\n";
  receive(sdp, ffmpeg({"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g",
                       "25", "-pix_fmt", "yuv420p"},
                      "rtp://127.0.0.1:5004?pkt_size=1200"));
  ASSERT_EQ(callback.offers.size(), 1u);
  EXPECT_EQ(offersBeforeLoop, 1u);  // offered from the constructor
  EXPECT_EQ(callback.offers[0].media, "video");
  EXPECT_EQ(callback.offers[0].codec, "H264");
  EXPECT_EQ(callback.offers[0].sdp, sdp);
  const auto frames = framesOf(callback.offers[0].id);
  ASSERT_GE(frames.size(), 40u);
  for (const auto& frame : frames) {
    ASSERT_GT(frame.bytes.size(), 4u);
    // The first three bytes OR to zero only if all three are zero. Together with byte 3 equal to
    // 1, this is the start code 00 00 00 01.
    ASSERT_EQ(frame.bytes[0] | frame.bytes[1] | frame.bytes[2], 0);
    ASSERT_EQ(frame.bytes[3], 1);
  }
  const auto types = h264Types(frames);
  const std::set<int> seen(types.begin(), types.end());
  EXPECT_TRUE(seen.count(7) && seen.count(8) && seen.count(5));  // SPS, PPS, IDR (FU-A reassembled)
  expectPlausibleTimes(frames);
  // The concatenated start-coded units form a stream that ffprobe reads as raw "h264".
  const std::string probed = probe(frames, "h264");
  EXPECT_EQ(probed.substr(0, 8), "320,240,") << probed;
  // Reads the frame count from the text after "320,240,"; atoi gives 0 if nothing numeric follows.
  EXPECT_GE(std::atoi(probed.substr(8).c_str()), 40) << probed;
  // Exactly one session is closed, the one for the accepted H.264 offer.
  EXPECT_EQ(closeLines, "Close session: video/H264\n");
}

// Payload type 26 is the static RTP JPEG type, so the SDP needs no rtpmap line. Each received
// frame must be a whole JPEG image.
TEST_F(SDPClientStreamTest, JpegFramesAreWholeImages) {
  receive("m=video 5006 RTP/AVP 26\r\nc=IN IP4 127.0.0.1\r\n",
          ffmpeg({"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "5", "-huffman", "default"},
                 "rtp://127.0.0.1:5006"));
  ASSERT_EQ(callback.offers.size(), 1u);
  EXPECT_EQ(callback.offers[0].codec, "JPEG");
  const auto frames = framesOf(callback.offers[0].id);
  ASSERT_GE(frames.size(), 40u);
  // Checks every tenth frame (0, 10, 20 and so on); SCOPED_TRACE names the index in any failure.
  for (std::size_t i = 0; i < frames.size(); i += 10) {
    SCOPED_TRACE(i);
    const auto& image = frames[i].bytes;
    ASSERT_GT(image.size(), 4u);
    EXPECT_EQ(image[0], 0xff);
    EXPECT_EQ(image[1], 0xd8);  // no prefix for JPEG
    // Each checked image must decode to the sender's 320x240 size.
    const auto size = decodedJpegSize(image);
    EXPECT_EQ(size.first, 320u);
    EXPECT_EQ(size.second, 240u);
  }
  expectPlausibleTimes(frames);
}

// The rtpmap gives the name in lower case, yet the offer is expected to carry "H265".
TEST_F(SDPClientStreamTest, H265FramesAreStartCodedNalUnitsThatDecode) {
  receive("m=video 5010 RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 h265\r\n",
          ffmpeg({"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                  "log-level=error:keyint=25", "-pix_fmt", "yuv420p"},
                 "rtp://127.0.0.1:5010?pkt_size=1200"));
  ASSERT_EQ(callback.offers.size(), 1u);
  EXPECT_EQ(callback.offers[0].codec, "H265");
  const auto frames = framesOf(callback.offers[0].id);
  ASSERT_GE(frames.size(), 40u);
  std::set<int> types;
  for (const auto& frame : frames) {
    ASSERT_GT(frame.bytes.size(), 5u);
    // Only the last start-code byte is checked here; the size check above also makes sure byte 4
    // exists.
    ASSERT_EQ(frame.bytes[3], 1);
    // The H.265 NAL unit type is the six bits after the top bit of the first header byte, hence
    // the shift by one and the mask 0x3f.
    types.insert((frame.bytes[4] >> 1) & 0x3f);
  }
  EXPECT_TRUE(types.count(32) && types.count(33) && types.count(34));  // VPS, SPS, PPS
  // ffprobe reads the concatenation as a raw "hevc" stream; only width and height are checked.
  const std::string probed = probe(frames, "hevc");
  EXPECT_EQ(probed.substr(0, 8), "320,240,") << probed;
}

// Builds an IVF file header of 32 bytes: 24 fixed bytes, then the frame count as a little-endian
// 32-bit value, then four zero bytes.
std::vector<std::uint8_t> ivfHeader(unsigned frames) {
  std::vector<std::uint8_t> h = {'D',  'K',  'I',  'F',  0,  0, 32, 0, 'V', 'P', '9', '0',
                                 0x40, 0x01, 0xf0, 0x00, 25, 0, 0,  0, 1,   0,   0,   0};
  // Low byte first: 50 frames give 50, 0, 0, 0.
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(frames >> (8 * i)));
  h.insert(h.end(), 4, 0);
  return h;
}

// VP9 frames carry no start codes, so they are framed as IVF before ffprobe reads them.
TEST_F(SDPClientStreamTest, Vp9FramesDecode) {
  receive("m=video 5012 RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 VP9/90000\r\n",
          ffmpeg({"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "400k",
                  "-g", "25", "-strict", "experimental"},
                 "rtp://127.0.0.1:5012?pkt_size=1200"));
  ASSERT_EQ(callback.offers.size(), 1u);
  const auto frames = framesOf(callback.offers[0].id);
  ASSERT_GE(frames.size(), 40u);
  // Wrap the frames in IVF so that ffprobe can decode them.
  std::vector<RecordingCallback::Frame> ivf;
  // Serves as each frame's IVF timestamp: 0, 1, 2 and so on, in frame order.
  std::uint64_t index = 0;
  for (const auto& frame : frames) {
    RecordingCallback::Frame wrapped = frame;
    std::vector<std::uint8_t> header;
    // Each frame gets a 12-byte IVF frame header: the payload size as 4 little-endian bytes, then
    // the timestamp as 8. A 1000-byte frame starts with e8 03 00 00.
    for (int i = 0; i < 4; ++i)
      header.push_back(static_cast<std::uint8_t>(frame.bytes.size() >> (8 * i)));
    for (int i = 0; i < 8; ++i) header.push_back(static_cast<std::uint8_t>(index >> (8 * i)));
    ++index;
    // The size was taken from the original frame, so it excludes the 12 header bytes now put in
    // front.
    wrapped.bytes.insert(wrapped.bytes.begin(), header.begin(), header.end());
    ivf.push_back(std::move(wrapped));
  }
  // The file header counts the original frames, which equal the wrapped ones in number.
  const std::string probed = probe(ivf, "ivf", ivfHeader(static_cast<unsigned>(frames.size())));
  EXPECT_EQ(probed.substr(0, 8), "320,240,") << probed;
  EXPECT_GE(std::atoi(probed.substr(8).c_str()), 40) << probed;
}

// Puts video and audio in one SDP and leaves the callback's accept list unset. The test expects
// the H.264 offer accepted and the PCMU offer refused, with no frames and no close line for the
// refused one.
TEST_F(SDPClientStreamTest, RefusedAudioIsNeitherReadNorClosed) {
  const std::string video = "m=video 5004 RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 H264\r\n";
  const std::string audio = "m=audio 5008 RTP/AVP 0\r\nc=IN IP4 127.0.0.1\r\n";
  // One ffmpeg process with two 2 s inputs. It maps the video to RTP on port 5004 and the mu-law
  // audio to RTP on port 5008, as separate outputs.
  std::vector<std::string> sender = {"ffmpeg",
                                     "-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-nostdin",
                                     "-re",
                                     "-t",
                                     "2",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc=size=320x240:rate=25",
                                     "-t",
                                     "2",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:sample_rate=8000",
                                     "-map",
                                     "0:v",
                                     "-c:v",
                                     "libx264",
                                     "-preset",
                                     "ultrafast",
                                     "-tune",
                                     "zerolatency",
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-f",
                                     "rtp",
                                     "rtp://127.0.0.1:5004?pkt_size=1200",
                                     "-map",
                                     "1:a",
                                     "-c:a",
                                     "pcm_mulaw",
                                     "-f",
                                     "rtp",
                                     "rtp://127.0.0.1:5008"};
  receive(video + audio, sender);
  ASSERT_EQ(callback.offers.size(), 2u);
  EXPECT_TRUE(callback.offers[0].accepted);
  EXPECT_EQ(callback.offers[1].media, "audio");
  // Payload type 0 has no rtpmap line, yet the offer is expected to name PCMU, the static encoding
  // of type 0.
  EXPECT_EQ(callback.offers[1].codec, "PCMU");
  EXPECT_FALSE(callback.offers[1].accepted);
  EXPECT_TRUE(framesOf(callback.offers[1].id).empty());
  EXPECT_GE(framesOf(callback.offers[0].id).size(), 40u);
  EXPECT_EQ(closeLines, "Close session: video/H264\n");
}

// With "audio" on the accept list, the audio offer is taken. Its frames must be the raw mu-law
// payload, with nothing put in front.
TEST_F(SDPClientStreamTest, AcceptedAudioFramesCarryNoPrefix) {
  callback.accept = {"audio"};
  std::vector<std::string> sender = {"ffmpeg",
                                     "-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-nostdin",
                                     "-re",
                                     "-t",
                                     "2",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:sample_rate=8000",
                                     "-c:a",
                                     "pcm_mulaw",
                                     "-f",
                                     "rtp",
                                     "rtp://127.0.0.1:5008"};
  receive("m=audio 5008 RTP/AVP 0\r\nc=IN IP4 127.0.0.1\r\n", sender);
  ASSERT_EQ(callback.offers.size(), 1u);
  const auto frames = framesOf(callback.offers[0].id);
  ASSERT_GE(frames.size(), 10u);
  std::size_t bytes = 0;
  for (const auto& frame : frames) bytes += frame.bytes.size();
  EXPECT_NEAR(static_cast<double>(bytes), 16000.0, 2000.0);  // 2 s of 8 kHz mu-law, nothing added
  expectPlausibleTimes(frames);
}

// AAC in MPEG4-GENERIC with AAC-hbr size and index lengths. Each delivered frame must be one
// access unit, not a whole RTP packet.
TEST_F(SDPClientStreamTest, AacAccessUnitsAreDeliveredOneByOne) {
  callback.accept = {"audio"};
  std::vector<std::string> sender = {"ffmpeg",
                                     "-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-nostdin",
                                     "-re",
                                     "-t",
                                     "2",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:sample_rate=44100",
                                     "-ac",
                                     "2",
                                     "-c:a",
                                     "aac",
                                     "-b:a",
                                     "128k",
                                     "-f",
                                     "rtp",
                                     "rtp://127.0.0.1:5016"};
  receive(
      "m=audio 5016 RTP/AVP 97\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:97 MPEG4-GENERIC/44100/2\r\n"
      "a=fmtp:97 "
      "profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3\r\n",
      sender);
  ASSERT_EQ(callback.offers.size(), 1u);
  EXPECT_EQ(callback.offers[0].codec, "MPEG4-GENERIC");
  const auto frames = framesOf(callback.offers[0].id);
  // 2 s at 1024 samples per access unit: about 86.
  EXPECT_GE(frames.size(), 75u);
  EXPECT_LE(frames.size(), 95u);
  // At 128 kb/s and about 43 units per second, a unit averages about 370 bytes, so each single
  // unit stays far below 1500.
  for (const auto& frame : frames) EXPECT_LT(frame.bytes.size(), 1500u);
}

TEST_F(SDPClientStreamTest, MulticastGroupIsJoined) {
  if (!g_multicast) GTEST_SKIP() << "no multicast route on the namespace loopback";
  // The "/1" after the group address in the c= line is the multicast TTL, matching ttl=1 on the
  // sender.
  const std::string sdp =
      "m=video 5014 RTP/AVP 96\r\nc=IN IP4 239.1.2.3/1\r\na=rtpmap:96 H264/90000\r\n";
  receive(sdp, ffmpeg({"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g",
                       "25", "-pix_fmt", "yuv420p"},
                      "rtp://239.1.2.3:5014?ttl=1&pkt_size=1200"));
  ASSERT_EQ(callback.offers.size(), 1u);
  EXPECT_GE(framesOf(callback.offers[0].id).size(), 40u);
}

}  // namespace
