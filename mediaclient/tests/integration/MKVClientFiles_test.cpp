// Reads Matroska files that ffmpeg makes at run time, one per codec, to their end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "MKVClient.h"
#include "MKVClientTestSupport.h"

namespace {

using mkvclienttest::Bytes;
using mkvclienttest::Frame;
using mkvclienttest::RecordingCallback;
using mkvclienttest::runLoop;
using mkvclienttest::Session;

std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

bool startsWith(const Bytes& data, const Bytes& prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

const Bytes kStartCode = {0, 0, 0, 1};

struct CodecCase {
  const char* name;
  const char* encoder;  // must be listed by "ffmpeg -encoders"
  std::string input;    // ffmpeg input and codec options
  const char* media;
  const char* codec;
  std::string sdpPrefix;
  std::function<void(const std::vector<Frame>&)> checkFrames;
};

// Inputs; makeFile adds the one-second output limit.
const char* kVideo = "-f lavfi -i testsrc=size=160x120:rate=10 ";
const char* kAudio = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";

void expectNalUnits(const std::vector<Frame>& frames, bool hevc) {
  ASSERT_GE(frames.size(), 10u);
  bool sawRandomAccess = false;
  for (const Frame& frame : frames) {
    ASSERT_GT(frame.data.size(), 4u);
    EXPECT_TRUE(startsWith(frame.data, kStartCode));
    const unsigned type = hevc ? (frame.data[4] >> 1) & 0x3F : frame.data[4] & 0x1F;
    sawRandomAccess = sawRandomAccess || (hevc ? (type >= 16 && type <= 21) : type == 5);
    // Parameter sets come from CodecPrivate through the SDP text, not as frames.
    EXPECT_FALSE(hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8));
  }
  EXPECT_TRUE(sawRandomAccess);
}

std::vector<CodecCase> codecCases() {
  return {
      {"h264", "libx264", std::string(kVideo) + "-pix_fmt yuv420p -c:v libx264 -g 5 -bf 0", "video",
       "H264", "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1;profile-level-id=",
       [](const auto& frames) { expectNalUnits(frames, false); }},
      {"h264 openh264", "libopenh264",
       std::string(kVideo) + "-pix_fmt yuv420p -c:v libopenh264 -g 5", "video", "H264",
       "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1;profile-level-id=",
       [](const auto& frames) { ASSERT_GE(frames.size(), 10u); }},
      {"h265", "libx265",
       std::string(kVideo) + "-pix_fmt yuv420p -c:v libx265 -x265-params log-level=none -g 5 -bf 0",
       "video", "H265",
       "a=rtpmap:96 H265/90000\r\na=fmtp:96 profile-space=0;profile-id=1;tier-flag=0;",
       [](const auto& frames) { expectNalUnits(frames, true); }},
      {"vp8", "libvpx", std::string(kVideo) + "-pix_fmt yuv420p -c:v libvpx -deadline realtime",
       "video", "VP8", "a=rtpmap:96 VP8/90000\r\n",
       [](const auto& frames) {
         ASSERT_EQ(frames.size(), 10u);
         EXPECT_EQ(frames[0].data[0] & 1, 0);  // key frame
       }},
      {"vp9", "libvpx-vp9",
       std::string(kVideo) + "-pix_fmt yuv420p -c:v libvpx-vp9 -deadline realtime", "video", "VP9",
       "a=rtpmap:96 VP9/90000\r\n", [](const auto& frames) { ASSERT_EQ(frames.size(), 10u); }},
      {"mjpeg", "mjpeg", std::string(kVideo) + "-c:v mjpeg -pix_fmt yuvj420p", "video", "JPEG", "",
       [](const auto& frames) {
         ASSERT_EQ(frames.size(), 10u);
         for (const Frame& frame : frames) {
           EXPECT_TRUE(startsWith(frame.data, {0xFF, 0xD8}));
           EXPECT_EQ(frame.data[frame.data.size() - 2], 0xFF);
           EXPECT_EQ(frame.data.back(), 0xD9);
         }
       }},
      {"opus", "libopus", std::string(kAudio) + "-c:a libopus", "audio", "OPUS",
       "a=rtpmap:96 OPUS/48000/2\r\n",
       [](const auto& frames) {
         ASSERT_GE(frames.size(), 50u);
         for (const Frame& frame : frames) {
           EXPECT_FALSE(startsWith(frame.data, {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd'}));
           EXPECT_FALSE(startsWith(frame.data, {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'}));
         }
       }},
      {"aac", "aac", std::string(kAudio) + "-c:a aac", "audio", "AAC",
       "a=rtpmap:96 MPEG4-GENERIC/48000\r\na=fmtp:96 streamtype=5;profile-level-id=1;mode=AAC-hbr;"
       "sizelength=13;indexlength=3;indexdeltalength=3;config=1188",
       [](const auto& frames) { EXPECT_GE(frames.size(), 45u); }},
      {"pcm big-endian", "pcm_s16be", std::string(kAudio) + "-c:a pcm_s16be", "audio", "L16",
       "a=rtpmap:96 L16/48000\r\n",
       [](const auto& frames) {
         size_t bytes = 0;
         for (const Frame& frame : frames) bytes += frame.data.size();
         EXPECT_EQ(bytes, 96000u);  // one second of mono 16-bit samples, no prefix
       }},
  };
}

class MKVClientFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_encoders = commandOutput("ffmpeg -hide_banner -encoders 2>/dev/null");
    char dir[] = "/tmp/mkvclient-ffmpeg-XXXXXX";
    if (mkdtemp(dir)) s_dir = dir;
  }
  static void TearDownTestSuite() {
    if (!s_dir.empty()) std::system(("rm -rf '" + s_dir + "'").c_str());
  }

  static bool hasEncoder(const std::string& name) {
    return s_encoders.find(" " + name + " ") != std::string::npos;
  }

  // Makes <name>.mkv from the ffmpeg arguments; empty when ffmpeg fails.
  static std::string makeFile(const std::string& name, const std::string& arguments) {
    const std::string path = s_dir + "/" + name + ".mkv";
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments +
                                " -t 1 -f matroska '" + path + "' </dev/null >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? path : std::string();
  }

  static inline std::string s_encoders;
  static inline std::string s_dir;
};

TEST_F(MKVClientFilesTest, ReadsEachCodecToItsEnd) {
  if (s_encoders.empty()) GTEST_SKIP() << "ffmpeg is not installed";
  for (const CodecCase& c : codecCases()) {
    SCOPED_TRACE(c.name);
    if (!hasEncoder(c.encoder)) continue;  // optional encoders (libopenh264)
    std::string name = c.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    const std::string path = makeFile(name, c.input);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make the file";

    char stop = 0;
    Environment env(stop);
    RecordingCallback callback;
    testing::internal::CaptureStderr();
    {
      MKVClient client(&env, &callback, ("file://" + path).c_str());
      EXPECT_TRUE(runLoop(env, 10000)) << "the end of the file was not reported";
    }
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(callback.endOfFileCalls, 1);
    ASSERT_EQ(callback.sessions.size(), 1u);
    const Session& session = callback.sessions[0];
    EXPECT_EQ(session.media, c.media);
    EXPECT_EQ(session.codec, c.codec);
    EXPECT_EQ(session.sdp.substr(0, c.sdpPrefix.size()), c.sdpPrefix) << session.sdp;
    EXPECT_EQ(console, "track:1\nStart playing sink for \"" + std::string(c.media) + "/" + c.codec +
                           "\" sdp:" + session.sdp + "\n");
    c.checkFrames(callback.framesOf(session));
  }
}

TEST_F(MKVClientFilesTest, AudioSourceTakesOpusAndDropsRefusedH264) {
  if (!hasEncoder("libx264") || !hasEncoder("libopus")) GTEST_SKIP() << "needs libx264 and libopus";
  const std::string path =
      makeFile("h264_opus", std::string(kVideo) + kAudio +
                                "-pix_fmt yuv420p -c:v libx264 -g 5 -bf 0 -c:a libopus");
  ASSERT_FALSE(path.empty());
  char stop = 0;
  Environment env(stop);
  RecordingCallback callback;
  callback.accept = [](const Session& s) { return s.media == "audio"; };
  {
    MKVClient client(&env, &callback, ("file://" + path).c_str());
    EXPECT_TRUE(runLoop(env, 10000));
  }
  EXPECT_EQ(callback.endOfFileCalls, 2);
  ASSERT_EQ(callback.sessions.size(), 2u);
  const Session& video = callback.sessions[0];
  EXPECT_EQ(video.codec, "H264");
  EXPECT_NE(video.sdp.find(";sprop-parameter-sets=Z"), std::string::npos) << video.sdp;
  EXPECT_EQ(callback.frames.count(video.id), 0u);
  const Session& audio = callback.sessions[1];
  EXPECT_EQ(audio.sdp, "a=rtpmap:96 OPUS/48000/2\r\n");
  EXPECT_GE(callback.framesOf(audio).size(), 50u);
}

TEST_F(MKVClientFilesTest, LittleEndianPcmIsNotOffered) {
  if (!hasEncoder("libvpx")) GTEST_SKIP() << "needs libvpx";
  const std::string path =
      makeFile("vp8_pcmle", std::string(kVideo) + kAudio + "-c:v libvpx -c:a pcm_s16le");
  ASSERT_FALSE(path.empty());
  char stop = 0;
  Environment env(stop);
  RecordingCallback callback;
  {
    MKVClient client(&env, &callback, path.c_str());
    EXPECT_TRUE(runLoop(env, 10000));
  }
  ASSERT_EQ(callback.sessions.size(), 1u);
  EXPECT_EQ(callback.sessions[0].codec, "VP8");
  EXPECT_EQ(callback.endOfFileCalls, 1);
  EXPECT_EQ(callback.framesOf(callback.sessions[0]).size(), 10u);
}

}  // namespace
