#include "SessionSink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Environment.h"
#include "streamkit/FramedSource.h"

namespace {

// Delivers the queued frame sizes synchronously (bytes 'a', 'b', ...), then waits.
class SizedFrameSource : public FramedSource {
 public:
  SizedFrameSource(UsageEnvironment& env, const char* mime) : FramedSource(env), m_mime(mime) {}
  std::vector<std::size_t> sizes;
  char const* MIMEtype() const override { return m_mime; }

 protected:
  void doGetNextFrame() override {
    if (sizes.empty()) return;
    const std::size_t size = sizes.front();
    sizes.erase(sizes.begin());
    fFrameSize = static_cast<unsigned>(std::min<std::size_t>(size, fMaxSize));
    fNumTruncatedBytes = static_cast<unsigned>(size - fFrameSize);
    std::memset(fTo, 'a' + static_cast<int>(m_count++ % 26), fFrameSize);
    fPresentationTime = {100, 5};
    afterGetting(this);
  }

 private:
  const char* m_mime;
  unsigned m_count = 0;
};

struct Frame {
  std::string id;
  std::string head;  // first bytes of the buffer
  ssize_t size;
  timeval pts;
};

class RecordingCallback : public SessionCallback {
 public:
  bool accept = true;
  bool dataResult = true;
  std::vector<Frame> frames;
  std::vector<ssize_t> newBuffers;

  bool onNewSession(const char*, const char*, const char*, const char*) override { return accept; }
  bool onData(const char* id, unsigned char* buffer, ssize_t size, timeval pts) override {
    frames.push_back(
        {id, std::string(reinterpret_cast<char*>(buffer), std::min<ssize_t>(size, 6)), size, pts});
    return dataResult;
  }
  ssize_t onNewBuffer(const char* id, const char* mime, unsigned char* buffer,
                      ssize_t size) override {
    newBuffers.push_back(size);
    return SessionCallback::onNewBuffer(id, mime, buffer, size);
  }
};

class SessionSinkTest : public ::testing::Test {
 protected:
  char stop = 0;
  Environment env{stop};
  RecordingCallback callback;
};

TEST_F(SessionSinkTest, VideoFramesGetAStartCodeAndAudioFramesNone) {
  struct Case {
    const char* mime;
    std::string head;
    ssize_t size;
  };
  for (const Case& c : {Case{"video/H264", std::string("\0\0\0\1aa", 6), 14},
                        Case{"video/H265", std::string("\0\0\0\1aa", 6), 14},
                        Case{"audio/OPUS", "aaaaaa", 10}, Case{"video/JPEG", "aaaaaa", 10}}) {
    SCOPED_TRACE(c.mime);
    callback.frames.clear();
    auto* source = new SizedFrameSource(env, c.mime);
    source->sizes = {10};
    SessionSink* sink = SessionSink::createNew(env, &callback, 2097152);
    ASSERT_TRUE(sink->startPlaying(*source, nullptr, nullptr));
    ASSERT_EQ(callback.frames.size(), 1u);
    EXPECT_EQ(callback.frames[0].id, sink->name());
    EXPECT_EQ(callback.frames[0].head, c.head);
    EXPECT_EQ(callback.frames[0].size, c.size);
    EXPECT_EQ(callback.frames[0].pts.tv_sec, 100);
    Medium::close(sink);
    Medium::close(source);
  }
}

TEST_F(SessionSinkTest, ExactFitIsWholeAndTruncatedFramesDoubleTheBuffer) {
  auto* source = new SizedFrameSource(env, "video/H264");
  source->sizes = {2097152 - 4, 3u << 20, 5u << 20, (8u << 20) - 4};
  SessionSink* sink = SessionSink::createNew(env, &callback, 2097152);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(sink->startPlaying(*source, nullptr, nullptr));
  const std::string console = testing::internal::GetCapturedStderr();
  EXPECT_EQ(console,
            "buffer too small 2097152 allocate bigger one\n"
            "buffer too small 4194304 allocate bigger one\n");
  ASSERT_EQ(callback.frames.size(), 2u);
  EXPECT_EQ(callback.frames[0].size, 2097152);
  EXPECT_EQ(callback.frames[1].size, 8 << 20);
  EXPECT_EQ(callback.frames[1].head.substr(0, 4), std::string("\0\0\0\1", 4));
  EXPECT_EQ(callback.newBuffers, (std::vector<ssize_t>{2097152, 4194304, 8388608}));
  EXPECT_EQ(sink->bufferSize(), 8388608u);
  Medium::close(sink);
  Medium::close(source);
}

TEST_F(SessionSinkTest, RefusedFramesPrintNotifyFailedAndReadingGoesOn) {
  callback.dataResult = false;
  auto* source = new SizedFrameSource(env, "audio/PCMU");
  source->sizes = {160, 160, 160};
  SessionSink* sink = SessionSink::createNew(env, &callback, 2097152);
  testing::internal::CaptureStderr();
  sink->startPlaying(*source, nullptr, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "NOTIFY failed\nNOTIFY failed\nNOTIFY failed\n");
  EXPECT_EQ(callback.frames.size(), 3u);
  Medium::close(sink);
  Medium::close(source);
}

TEST_F(SessionSinkTest, NullCallbackReadsAndDropsSilently) {
  auto* source = new SizedFrameSource(env, "video/H264");
  source->sizes = {10, 3u << 20, 10};
  SessionSink* sink = SessionSink::createNew(env, nullptr, 2097152);
  testing::internal::CaptureStderr();
  sink->startPlaying(*source, nullptr, nullptr);
  // Growth still prints: it is the sink's own diagnostic, not the callback's.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "buffer too small 2097152 allocate bigger one\n");
  EXPECT_TRUE(source->sizes.empty());
  Medium::close(sink);
  Medium::close(source);
}

TEST_F(SessionSinkTest, SourceClosureStopsReadingAndCallsAfterPlaying) {
  auto* source = new SizedFrameSource(env, "video/H264");
  source->sizes = {10};
  SessionSink* sink = SessionSink::createNew(env, &callback, 64);
  int ended = 0;
  sink->startPlaying(
      *source, [](void* d) { ++*static_cast<int*>(d); }, &ended);
  source->handleClosure();
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(sink->source(), nullptr);
  EXPECT_EQ(callback.frames.size(), 1u);
  Medium::close(sink);
  Medium::close(source);
}

}  // namespace
