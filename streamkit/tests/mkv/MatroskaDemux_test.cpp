/*
 * Tests the Matroska demuxer end to end on a temporary file holding one VP8 and one Opus track.
 * The file is opened through an asynchronous callback, and each track is read through hand-driven
 * `Reader`s. Frames are handed out strictly in file order, so a track waits while an earlier block
 * belongs to a track that has not asked yet. Closing either the file's end or the demux ends each
 * track exactly once.
 */
#include "streamkit/MatroskaDemux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "EbmlTestWriter.h"
#include "streamkit/BasicTaskScheduler.h"
#include "streamkit/BasicUsageEnvironment.h"
#include "streamkit/MatroskaFile.h"

namespace {

using namespace mkvtest;  // NOLINT: file builders
namespace id = streamkit::mkv::id;

// One reader of a demuxed track, driven by hand: read() asks for one frame.
struct Reader {
  FramedSource* source = nullptr;
  std::vector<std::string> frames;
  unsigned truncated = 0;
  int closures = 0;
  // The 4-byte buffer is smaller than the 5-byte audio frame, so truncation gets tested.
  unsigned char buffer[4];

  // Each call asks for one frame only, and a test must call it again for the next.
  void read() { source->getNextFrame(buffer, sizeof buffer, afterGetting, this, onClose, this); }
  static void afterGetting(void* data, unsigned size, unsigned truncatedBytes, timeval, unsigned) {
    auto* reader = static_cast<Reader*>(data);
    reader->frames.emplace_back(reinterpret_cast<char*>(reader->buffer), size);
    reader->truncated += truncatedBytes;
  }
  static void onClose(void* data) { ++static_cast<Reader*>(data)->closures; }
};

class MatroskaDemuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/demux-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    m_path = path;
    // The cluster holds a video block and then two audio blocks, all at cluster time 0.
    const Bytes file = cat(
        {ebmlHeader(),
         segment(cat({tracks({{1, 1, "V_VP8"}, {2, 2, "A_OPUS"}}),
                      cluster(0, cat({simpleBlock(1, 0, {'v', '0'}), simpleBlock(2, 0, {'a', '0'}),
                                      simpleBlock(2, 1, {'a', 'l', 'o', 'n', 'g'})}))}))});
    std::ofstream(m_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
  }
  void TearDown() override {
    // The demux is closed before the file it came from. A null set by a test is allowed.
    Medium::close(m_demux);
    Medium::close(m_file);
    std::remove(m_path.c_str());
  }

  void open() {
    MatroskaFile::createNew(
        *m_env, m_path.c_str(),
        [](MatroskaFile* file, void* data) {
          static_cast<MatroskaDemuxTest*>(data)->m_file = file;
        },
        this);
    // The file reports itself only through the callback, after a scheduler step.
    m_scheduler->SingleStep(1000);
    ASSERT_NE(m_file, nullptr);
    m_demux = m_file->newDemux();
    unsigned number = 0;
    m_video.source = m_demux->newDemuxedTrack(number);
    EXPECT_EQ(number, 1u);
    m_audio.source = m_demux->newDemuxedTrack(number);
    EXPECT_EQ(number, 2u);
    // Tracks come out in order with their number filled in, and asking after the last gives null.
    EXPECT_EQ(m_demux->newDemuxedTrack(number), nullptr);
    EXPECT_STREQ(m_audio.source->MIMEtype(), "audio/OPUS");
  }

  void steps(int count) {
    for (int i = 0; i < count; ++i) m_scheduler->SingleStep(1000);
  }

  std::string m_path;
  std::unique_ptr<BasicTaskScheduler> m_scheduler{BasicTaskScheduler::createNew(10000)};
  std::unique_ptr<BasicUsageEnvironment> m_env{BasicUsageEnvironment::createNew(*m_scheduler)};
  MatroskaFile* m_file = nullptr;
  MatroskaDemux* m_demux = nullptr;
  Reader m_video;
  Reader m_audio;
};

TEST_F(MatroskaDemuxTest, KeepsFileOrderCutsLargeFramesAndClosesEachTrackOnce) {
  open();
  m_audio.read();
  steps(3);
  // The first frame belongs to the video track, which has not asked: all wait.
  EXPECT_TRUE(m_audio.frames.empty());
  m_video.read();
  steps(3);
  EXPECT_EQ(m_video.frames, std::vector<std::string>{"v0"});
  EXPECT_EQ(m_audio.frames, std::vector<std::string>{"a0"});
  m_audio.read();
  steps(3);
  // "along" is cut to the buffer's 4 bytes, and 1 byte is counted as truncated.
  EXPECT_EQ(m_audio.frames.back(), "alon");
  EXPECT_EQ(m_audio.truncated, 1u);
  m_audio.read();
  steps(3);
  EXPECT_EQ(m_audio.closures, 1);
  EXPECT_EQ(m_video.closures, 1);  // every track ends at the end of the file
  Medium::close(m_demux);
  m_demux = nullptr;
  // Closing the demux after the file has ended sends no second closure.
  EXPECT_EQ(m_video.closures, 1);  // and not again
}

TEST_F(MatroskaDemuxTest, ClosingTheDemuxEndsTracksStillBeingReadAndSurvivesClosedTracks) {
  open();
  m_audio.read();
  steps(2);
  // The user closes a track before the demux, and the demux must not touch it later.
  Medium::close(m_video.source);  // a track closed by its user goes first
  Medium::close(m_demux);
  m_demux = nullptr;
  // The audio read still pending is ended by a closure callback, and the closed video track gets
  // none.
  EXPECT_EQ(m_audio.closures, 1);
  EXPECT_EQ(m_video.closures, 0);
}

}  // namespace
