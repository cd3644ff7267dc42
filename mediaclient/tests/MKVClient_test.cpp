/*
 * Drives MKVClient over small Matroska/WebM files written to a temporary directory. It checks
 * which tracks are offered, with what SDP, and whether frames arrive in order with their timing.
 * It also covers end-of-file per track, console lines, missing, foreign and unsupported files,
 * teardown before and during reading, an oversized frame and a cut cluster. Each test runs the
 * loop through runLoop, so a client that never ends yields false instead of hanging.
 */
#include "MKVClient.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "EbmlTestWriter.h"
#include "MKVClientTestSupport.h"

namespace {

using mkvclienttest::RecordingCallback;
using mkvclienttest::runLoop;
using mkvclienttest::Session;
using namespace mkvtest;  // NOLINT: file builders
namespace id = streamkit::mkv::id;

// A VP9 video track and an Opus audio track, interleaved over two clusters.
Bytes twoTrackFile() {
  // Payloads name their track and order. Block times are relative to their cluster, so the audio
  // sits at 0, 20 and 80 (cluster 80 plus 0); the test expects these differences in milliseconds.
  return cat(
      {ebmlHeader("webm"),
       segment(cat(
           {info(1000000), tracks({{1, 1, "V_VP9"}, {2, 2, "A_OPUS", {'O', 'p', 'u', 's'}}}),
            cluster(0, cat({simpleBlock(1, 0, {'v', '0'}), simpleBlock(2, 0, {'a', '0'}),
                            simpleBlock(2, 20, {'a', '1'}), simpleBlock(1, 40, {'v', '1'})})),
            cluster(80, cat({simpleBlock(2, 0, {'a', '2'}), simpleBlock(1, 0, {'v', '2'})}))}))});
}

class MKVClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the name must be a writable array.
    char dir[] = "/tmp/mkvclient-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
  }
  // Deletes the directory and every file a test wrote into it.
  void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

  std::string writeFile(const std::string& name, const Bytes& bytes) {
    const std::string path = m_dir + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::string m_dir;
  char m_stop = 0;
  // Declared after m_stop, so the flag exists when the Environment is built on it.
  Environment m_env{m_stop};
  RecordingCallback m_callback;
};

TEST_F(MKVClientTest, ReadsEveryTrackToTheEndAndReportsItPerSink) {
  const std::string path = writeFile("two.webm", twoTrackFile());
  // Refuses video, so one track is accepted and one refused.
  m_callback.accept = [](const Session& s) { return s.media == "audio"; };
  testing::internal::CaptureStderr();
  {
    MKVClient client(&m_env, &m_callback, ("file://" + path).c_str());
    EXPECT_TRUE(m_callback.sessions.empty());  // offered from the loop, not the constructor
    // true means the client ended by itself before the 5 s watchdog.
    EXPECT_TRUE(runLoop(m_env, 5000));
    // One end-of-file report per track, the refused one included.
    EXPECT_EQ(m_callback.endOfFileCalls, 2);
  }
  const std::string console = testing::internal::GetCapturedStderr();
  // Ended tracks are not ended again by the destructor.
  EXPECT_EQ(m_callback.endOfFileCalls, 2);

  ASSERT_EQ(m_callback.sessions.size(), 2u);
  const Session& video = m_callback.sessions[0];
  const Session& audio = m_callback.sessions[1];
  EXPECT_EQ(video.media, "video");
  EXPECT_EQ(video.codec, "VP9");
  EXPECT_EQ(video.sdp, "a=rtpmap:96 VP9/90000\r\n");
  EXPECT_EQ(audio.codec, "OPUS");
  EXPECT_EQ(audio.sdp, "a=rtpmap:96 OPUS/48000/2\r\n");
  EXPECT_NE(video.id, audio.id);
  // Only the accepted audio track prints a start line, after the two track lines.
  EXPECT_EQ(
      console,
      "track:1\ntrack:2\nStart playing sink for \"audio/OPUS\" sdp:a=rtpmap:96 OPUS/48000/2\r\n\n");

  // The refused video track was read (else the file would have stalled) and dropped;
  // the audio frames arrive bare, in order, 20 ms apart.
  EXPECT_EQ(m_callback.frames.count(video.id), 0u);
  const auto& frames = m_callback.framesOf(audio);
  // All three audio blocks, across both clusters.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].data, (Bytes{'a', '0'}));
  EXPECT_EQ(frames[2].data, (Bytes{'a', '2'}));
  const auto ms = [](const timeval& t) { return int64_t{t.tv_sec} * 1000 + t.tv_usec / 1000; };
  EXPECT_EQ(ms(frames[1].pts) - ms(frames[0].pts), 20);
  EXPECT_EQ(ms(frames[2].pts) - ms(frames[0].pts), 80);
  timeval now{};
  gettimeofday(&now, nullptr);
  // Timestamps are wall-clock based, so the first lies within 5 s of now.
  EXPECT_LT(std::abs(ms(now) - ms(frames[0].pts)), 5000);
}

TEST_F(MKVClientTest, OpensPlainPathsAsWell) {
  const std::string path = writeFile("plain.webm", twoTrackFile());
  MKVClient client(&m_env, &m_callback, path.c_str());
  EXPECT_TRUE(runLoop(m_env, 5000));
  EXPECT_EQ(m_callback.sessions.size(), 2u);
  EXPECT_EQ(m_callback.endOfFileCalls, 2);
}

TEST_F(MKVClientTest, MissingFileOffersNothingAndNeverEnds) {
  MKVClient client(&m_env, &m_callback, ("file://" + m_dir + "/absent.mkv").c_str());
  // false: the watchdog had to stop the loop, because nothing ever ends.
  EXPECT_FALSE(runLoop(m_env, 100));
  EXPECT_TRUE(m_callback.sessions.empty());
  EXPECT_EQ(m_callback.endOfFileCalls, 0);
}

TEST_F(MKVClientTest, FileThatIsNotMatroskaOffersNothing) {
  // Six bytes of text with no EBML header.
  const std::string path = writeFile("text.mkv", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
  testing::internal::CaptureStderr();
  MKVClient client(&m_env, &m_callback, path.c_str());
  EXPECT_FALSE(runLoop(m_env, 100));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: File does not begin with an EBML header\n");
  EXPECT_TRUE(m_callback.sessions.empty());
}

TEST_F(MKVClientTest, FileWithoutCarriedTracksOffersNothing) {
  // A track whose codec the client does not carry, so nothing is offered.
  const Bytes file = cat({ebmlHeader(), segment(cat({tracks({{1, 2, "A_PCM/INT/LIT"}}),
                                                     cluster(0, simpleBlock(1, 0, {0, 0}))}))});
  MKVClient client(&m_env, &m_callback, writeFile("le.mkv", file).c_str());
  EXPECT_FALSE(runLoop(m_env, 100));
  EXPECT_TRUE(m_callback.sessions.empty());
}

TEST_F(MKVClientTest, DestroyingWhileReadingEndsEachTrackOnceAndClosesTheSinks) {
  const std::string path = writeFile("two.webm", twoTrackFile());
  m_callback.env = &m_env;
  // The loop stops after the second frame, before either track has ended.
  m_callback.stopAfterFrames = 2;
  {
    MKVClient client(&m_env, &m_callback, path.c_str());
    EXPECT_TRUE(runLoop(m_env, 5000));
    EXPECT_EQ(m_callback.endOfFileCalls, 0);
  }
  // Destroying the client reports end-of-file once for each of the two tracks.
  EXPECT_EQ(m_callback.endOfFileCalls, 2);
}

TEST_F(MKVClientTest, DestroyedBeforeTheLoopRanLeavesNoMediumBehind) {
  const std::string path = writeFile("two.webm", twoTrackFile());
  { MKVClient client(&m_env, &m_callback, path.c_str()); }
  Medium* medium = nullptr;
  // The lookup fails, so no medium under that name is left in the environment.
  EXPECT_FALSE(Medium::lookupByName(m_env, "liveMedia0", medium));
  EXPECT_FALSE(runLoop(m_env, 50));  // nothing is left to report to the destroyed client
  EXPECT_TRUE(m_callback.sessions.empty());
}

// An H.264 access unit of 3 MiB does not fit the 2 MiB sink buffer: it is lost,
// the buffer doubles, and the next unit arrives whole behind its start code.
TEST_F(MKVClientTest, FrameLargerThanTheBufferIsCutAndTheBufferGrows) {
  // Codec private data for the track; the expected fmtp line below is built from it.
  const Bytes avcc = {0x01, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0x00, 0x04, 0x67,
                      0x42, 0xC0, 0x1E, 0x01, 0x00, 0x02, 0x68, 0xCE};
  Bytes big = {0x00, 0x30, 0x00, 0x00, 0x65};  // 3 MiB NAL unit behind its 4-octet length
  // Four length octets plus 3 MiB of payload, well over the 2 MiB buffer.
  big.resize(4 + (3u << 20), 0xAB);
  const Bytes file =
      cat({ebmlHeader(),
           segment(cat({tracks({{1, 1, "V_MPEG4/ISO/AVC", avcc}}),
                        cluster(0, cat({simpleBlock(1, 0, big),
                                        simpleBlock(1, 40, {0, 0, 0, 2, 0x41, 0x9A})}))}))});
  testing::internal::CaptureStderr();
  MKVClient client(&m_env, &m_callback, writeFile("big.mkv", file).c_str());
  EXPECT_TRUE(runLoop(m_env, 5000));
  const std::string console = testing::internal::GetCapturedStderr();
  // The first buffer is 2097152 bytes, so the first growth logs that size.
  EXPECT_NE(console.find("buffer too small 2097152 allocate bigger one\n"), std::string::npos);
  ASSERT_EQ(m_callback.sessions.size(), 1u);
  EXPECT_EQ(m_callback.sessions[0].sdp,
            "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1;profile-level-id=42C01E;"
            "sprop-parameter-sets=Z0LAHg==,aM4=\r\n");
  const auto& frames = m_callback.framesOf(m_callback.sessions[0]);
  ASSERT_EQ(frames.size(), 1u);
  // The 4-octet length 0,0,0,2 is replaced by the start code 0,0,0,1.
  EXPECT_EQ(frames[0].data, (Bytes{0, 0, 0, 1, 0x41, 0x9A}));
}

TEST_F(MKVClientTest, BrokenClusterEndsTheFileAfterTheGoodFrames) {
  Bytes file = twoTrackFile();
  // Removing the last 5 bytes leaves the final block of the last cluster incomplete.
  file.erase(file.end() - 5, file.end());  // cut inside the last block
  MKVClient client(&m_env, &m_callback, writeFile("cut.webm", file).c_str());
  EXPECT_TRUE(runLoop(m_env, 5000));
  EXPECT_EQ(m_callback.endOfFileCalls, 2);
  size_t frames = 0;
  for (const auto& [id, list] : m_callback.frames) frames += list.size();
  // Six blocks minus the broken one: the five complete frames arrive, across both accepted tracks.
  EXPECT_EQ(frames, 5u);
}

}  // namespace
