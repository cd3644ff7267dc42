/*
 * Tests the pull protocol between a `FramedSource` and a `MediaSink`, and the naming and
 * result-message bookkeeping of the usage environment. The sink asks for a frame, the source
 * copies into the sink's buffer and calls `afterGetting` at once, and the sink's callback asks
 * again. A whole queue therefore drains inside `startPlaying`, and the source is left with a read
 * pending once the queue is empty.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "streamkit/BasicTaskScheduler.h"
#include "streamkit/BasicUsageEnvironment.h"
#include "streamkit/FramedSource.h"
#include "streamkit/MediaSink.h"

namespace {

// Delivers queued frames synchronously; closes when the queue is empty and `closeWhenEmpty`.
class QueueSource : public FramedSource {
 public:
  static QueueSource* createNew(UsageEnvironment& env) { return new QueueSource(env); }
  std::vector<std::string> frames;
  bool closeWhenEmpty = false;
  int stopCalls = 0;

 protected:
  explicit QueueSource(UsageEnvironment& env) : FramedSource(env) {}
  // When the queue is empty and closing is off, the request is left pending with no reply, so the
  // source stays awaiting data.
  void doGetNextFrame() override {
    if (frames.empty()) {
      if (closeWhenEmpty) handleClosure();
      return;
    }
    const std::string frame = frames.front();
    frames.erase(frames.begin());
    fFrameSize = std::min<unsigned>(frame.size(), fMaxSize);
    // An oversized frame is cut to the sink's buffer and the rest is reported. For example,
    // "0123456789" into a 4-byte buffer copies 4 octets and reports 6 truncated.
    fNumTruncatedBytes = frame.size() - fFrameSize;
    std::memcpy(fTo, frame.data(), fFrameSize);
    fPresentationTime = {12, 34};
    afterGetting(this);
  }
  // This counts stops so a test can prove that closing the sink stops the pending read exactly
  // once.
  void doStopGettingFrames() override { ++stopCalls; }
};

class CollectingSink : public MediaSink {
 public:
  static CollectingSink* createNew(UsageEnvironment& env, unsigned bufferSize) {
    return new CollectingSink(env, bufferSize);
  }
  std::vector<std::string> received;
  std::vector<unsigned> truncated;

 protected:
  CollectingSink(UsageEnvironment& env, unsigned bufferSize)
      : MediaSink(env), m_buffer(bufferSize) {}
  Boolean continuePlaying() override {
    // With no source attached there is nothing to pull from, and `False` is returned.
    if (fSource == nullptr) return False;
    fSource->getNextFrame(m_buffer.data(), m_buffer.size(), afterGettingFrame, this,
                          onSourceClosure, this);
    return True;
  }

 private:
  static void afterGettingFrame(void* data, unsigned size, unsigned truncatedBytes, timeval,
                                unsigned) {
    auto* sink = static_cast<CollectingSink*>(data);
    sink->received.emplace_back(reinterpret_cast<char*>(sink->m_buffer.data()), size);
    sink->truncated.push_back(truncatedBytes);
    // Asking again from inside the callback is what makes the queue drain synchronously, and that
    // recursion ends only when the source stops replying.
    sink->continuePlaying();
  }
  std::vector<unsigned char> m_buffer;
};

class MediaFixture : public ::testing::Test {
 protected:
  std::unique_ptr<BasicTaskScheduler> scheduler{BasicTaskScheduler::createNew()};
  // `env` is declared after `scheduler`, so it is destroyed first, while the scheduler it refers
  // to still exists.
  std::unique_ptr<BasicUsageEnvironment> env{BasicUsageEnvironment::createNew(*scheduler)};
};

TEST_F(MediaFixture, NamesAreUniqueAndRestartWhenEveryMediumIsClosed) {
  QueueSource* a = QueueSource::createNew(*env);
  QueueSource* b = QueueSource::createNew(*env);
  EXPECT_STREQ(a->name(), "liveMedia0");
  EXPECT_STREQ(b->name(), "liveMedia1");
  // Creating a medium leaves its name as the environment's result message.
  EXPECT_STREQ(env->getResultMsg(), "liveMedia1");
  Medium* found = nullptr;
  EXPECT_TRUE(Medium::lookupByName(*env, "liveMedia1", found));
  EXPECT_EQ(found, b);
  Medium::close(a);
  // The counter is not reused while any medium is open, so `c` gets 2 even though 0 has been
  // freed.
  QueueSource* c = QueueSource::createNew(*env);
  EXPECT_STREQ(c->name(), "liveMedia2");
  Medium::close(b);
  Medium::close(c);
  // Closing a null medium is allowed and is not counted as closing anything.
  Medium::close(nullptr);
  QueueSource* d = QueueSource::createNew(*env);
  // Once every medium is closed, the numbering starts again from 0.
  EXPECT_STREQ(d->name(), "liveMedia0");
  Medium::close(d);
}

TEST_F(MediaFixture, SinkPullsEveryFrameAndCutsOversizedOnes) {
  QueueSource* source = QueueSource::createNew(*env);
  source->frames = {"abc", "0123456789", "xy"};
  CollectingSink* sink = CollectingSink::createNew(*env, 4);
  EXPECT_TRUE(sink->startPlaying(*source, nullptr, nullptr));
  EXPECT_EQ(sink->received, (std::vector<std::string>{"abc", "0123", "xy"}));
  EXPECT_EQ(sink->truncated, (std::vector<unsigned>{0, 6, 0}));
  EXPECT_TRUE(source->isCurrentlyAwaitingData());
  // A second `startPlaying` on a sink already playing fails and sets the message checked below.
  EXPECT_FALSE(sink->startPlaying(*source, nullptr, nullptr));
  EXPECT_STREQ(env->getResultMsg(), "This sink is already being played");
  Medium::close(sink);  // stops the pending read
  EXPECT_FALSE(source->isCurrentlyAwaitingData());
  EXPECT_EQ(source->stopCalls, 1);
  Medium::close(source);
}

TEST_F(MediaFixture, SourceClosureCallsAfterPlayingEachTimeAndForgetsTheSource) {
  QueueSource* source = QueueSource::createNew(*env);
  source->frames = {"a"};
  source->closeWhenEmpty = true;
  CollectingSink* sink = CollectingSink::createNew(*env, 16);
  int afterPlaying = 0;
  EXPECT_TRUE(sink->startPlaying(
      *source, [](void* d) { ++*static_cast<int*>(d); }, &afterPlaying));
  EXPECT_EQ(afterPlaying, 1);
  EXPECT_EQ(sink->source(), nullptr);
  // The closure callbacks stay registered after the first closure, so closing again calls
  // `afterPlaying` a second time.
  source->handleClosure();  // closed again: the registered functions stay
  EXPECT_EQ(afterPlaying, 2);
  Medium::close(sink);
  Medium::close(source);
}

TEST_F(MediaFixture, ResultMessageIsCappedAndErrnoTextAppended) {
  env->setResultMsg(std::string(2000, 'x').c_str());
  // A 2000-character message is cut to leave room for the terminator.
  EXPECT_EQ(std::strlen(env->getResultMsg()), UsageEnvironment::kResultMsgCapacity - 1);
  env->setResultErrMsg("connect() failed: ", ECONNREFUSED);
  EXPECT_STREQ(env->getResultMsg(), "connect() failed: Connection refused");
}

}  // namespace
