#include "VideoDecoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_video_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr auto kKey = webrtc::VideoFrameType::kVideoFrameKey;
constexpr auto kDelta = webrtc::VideoFrameType::kVideoFrameDelta;

rtc::scoped_refptr<webrtc::EncodedImageBuffer> content(uint8_t tag) {
  return webrtc::EncodedImageBuffer::Create(Bytes{tag, tag});
}

TEST(VideoDecoderTest, InitFramesFromSessionDescriptions) {
  const auto h264 = VideoDecoder::getInitFrames(
      "H264", "a=fmtp:96 sprop-parameter-sets=Z0LADNk=,aM48gA==;packetization-mode=1");
  ASSERT_EQ(h264.size(), 2u);
  EXPECT_EQ(h264[0], (Bytes{0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x0c, 0xd9}));
  EXPECT_EQ(h264[1], (Bytes{0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80}));
  EXPECT_TRUE(VideoDecoder::getInitFrames("H264", "a=fmtp:96 sprop-parameter-sets=%%%").empty());

  const char* h265 = "a=fmtp:96 sprop-vps=QAE=; sprop-sps=QgE=; sprop-pps=RAE=\r\n";
  const auto sets = VideoDecoder::getInitFrames("H265", h265);
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0], (Bytes{0, 0, 0, 1, 0x40, 0x01}));
  EXPECT_EQ(sets[2], (Bytes{0, 0, 0, 1, 0x44, 0x01}));
  EXPECT_TRUE(VideoDecoder::getInitFrames("H265", "sprop-vps=QAE=; sprop-sps=QgE=").empty());
  EXPECT_TRUE(VideoDecoder::getInitFrames("h264", "sprop-parameter-sets=Z0LADNk=,aM48gA==").empty());
  EXPECT_EQ(VideoDecoder::decodeBase64(""), (Bytes{0, 0, 0, 1}));
}

TEST(VideoDecoderTest, FramesWithoutDecoderAreDropped) {
  auto* fake = new FakeVideoDecoderFactory();
  std::unique_ptr<webrtc::VideoDecoderFactory> factory(fake);
  VideoDecoder decoder({}, factory, false);
  decoder.PostFrame(content(1), 10, kKey);  // before any format
  decoder.PostFormat("JPEG", 0, 0);         // no decoder for it
  decoder.PostFrame(content(2), 20, kKey);
  decoder.PostFormat("VP9", 0, 0);
  decoder.PostFrame(content(3), 30, kKey);
  ASSERT_TRUE(fake->waitFor([&] { return fake->decoded.size() == 1; }));
  EXPECT_EQ(fake->decoded[0].bytes, (Bytes{3, 3}));
  EXPECT_EQ(decoder.decoderName(), "fake");
}

// A live source that outruns its decoder loses frames up to the next key frame; memory is
// bounded by the queue.
TEST(VideoDecoderTest, LiveSourceDropsUpToNextKeyFrameWhenFull) {
  auto* fake = new FakeVideoDecoderFactory();
  std::unique_ptr<webrtc::VideoDecoderFactory> factory(fake);
  VideoDecoder decoder({}, factory, false);
  fake->setGate(false);
  decoder.PostFormat("H264", 16, 8);
  EXPECT_TRUE(decoder.PostFrame(content(0), 0, kKey));
  ASSERT_TRUE(fake->waitFor([&] { return fake->entered == 1; }));  // held in Decode
  // Pictures of two slices each: the bound counts pictures, not slices.
  for (size_t i = 0; i < VideoDecoder::kMaxQueuedFrames; ++i) {
    EXPECT_TRUE(decoder.PostFrame(content(1), static_cast<int64_t>(i + 1), kDelta));
    EXPECT_TRUE(decoder.PostFrame(content(1), static_cast<int64_t>(i + 1), kDelta));
  }
  EXPECT_FALSE(decoder.PostFrame(content(2), 100, kDelta));
  const size_t queued = VideoDecoder::kMaxQueuedFrames + 1;
  fake->setGate(true);
  ASSERT_TRUE(fake->waitFor([&] { return fake->pictures().size() == queued; }));
  EXPECT_FALSE(decoder.PostFrame(content(3), 101, kDelta));  // still waiting for a key frame
  EXPECT_TRUE(decoder.PostFrame(content(4), 102, kKey));
  EXPECT_TRUE(decoder.PostFrame(content(5), 103, kDelta));
  ASSERT_TRUE(fake->waitFor([&] { return fake->pictures().size() == queued + 2; }));
  // Both slices of every queued picture, none of the dropped frames.
  EXPECT_EQ(fake->pictures()[1].bytes, (Bytes{1, 1, 1, 1}));
  EXPECT_EQ(fake->pictures()[queued].bytes, (Bytes{4, 4}));
}

// A paced (file) source waits for room instead: nothing is lost.
TEST(VideoDecoderTest, PacedSourceWaitsForRoom) {
  auto* fake = new FakeVideoDecoderFactory();
  std::unique_ptr<webrtc::VideoDecoderFactory> factory(fake);
  constexpr int kFrames = 200;
  std::atomic<int> posted{0};
  {
    VideoDecoder decoder({}, factory, true);
    fake->setGate(false);
    decoder.PostFormat("VP9", 0, 0);
    std::thread producer([&] {
      for (int i = 0; i < kFrames; ++i) {
        EXPECT_TRUE(decoder.PostFrame(content(static_cast<uint8_t>(i)), i, kKey));
        ++posted;
      }
    });
    ASSERT_TRUE(fake->waitFor([&] { return fake->entered == 1; }));
    while (posted < static_cast<int>(VideoDecoder::kMaxQueuedFrames)) std::this_thread::yield();
    EXPECT_LE(posted.load(), static_cast<int>(VideoDecoder::kMaxQueuedFrames) + 1);
    fake->setGate(true);
    producer.join();
    ASSERT_TRUE(fake->waitFor([&] { return fake->decoded.size() == kFrames; }));
  }
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(fake->decoded[i].bytes[0], static_cast<uint8_t>(i));
}

// A producer held by a full queue is let go when its source stops.
TEST(VideoDecoderTest, ReleasedProducerStopsWaiting) {
  auto* fake = new FakeVideoDecoderFactory();
  std::unique_ptr<webrtc::VideoDecoderFactory> factory(fake);
  VideoDecoder decoder({}, factory, true);
  fake->setGate(false);
  decoder.PostFormat("VP9", 0, 0);
  std::atomic<bool> lastPosted{true};
  std::thread producer([&] {
    for (size_t i = 0; i < VideoDecoder::kMaxQueuedFrames + 2; ++i) {
      lastPosted = decoder.PostFrame(content(1), static_cast<int64_t>(i), kKey);
    }
  });
  ASSERT_TRUE(fake->waitFor([&] { return fake->entered == 1; }));
  decoder.releaseProducer();
  producer.join();
  EXPECT_FALSE(lastPosted.load());
  fake->setGate(true);
}

}  // namespace
