// The feeds of the shared transport: a shared encoder's frame subscribers and
// the audio stream's packet sink.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "pc/send/audio_send_stream.h"
#include "pc/send/audio_send_stream_pool.h"
#include "pc/audio_track.h"
#include "pc/send/shared_video_encoder.h"
#include "pc/synthetic_video_source.h"
#include "pc/test_peer.h"
#include "rtc_base/thread.h"

namespace webrtc::internal {
namespace {

class RecordingFrames : public EncodedFrameSubscriber {
 public:
  struct Frame {
    bool key;
    SharedRtpPayloads payloads;
    int64_t timestamp_us;
  };
  const std::string& payload_format() const override { return format_; }
  void OnEncodedFrame(SharedRtpPayloads payloads,
                      bool key_frame,
                      int64_t timestamp_us) override {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back({key_frame, std::move(payloads), timestamp_us});
  }
  std::vector<Frame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  const std::string format_ = "VP8";
  std::mutex mutex_;
  std::vector<Frame> frames_;
};

TEST(EncodedFrameFeedTest, SubscribersStartOnAKeyFrameAndStopWhenRemoved) {
  auto worker = rtc::Thread::Create();
  worker->Start();
  std::unique_ptr<VideoEncoderFactory> factory =
      CreateBuiltinVideoEncoderFactory();
  VideoEncoderPool pool(factory.get(), worker.get());
  rtc::scoped_refptr<test::SyntheticVideoSource> source(
      new rtc::RefCountedObject<test::SyntheticVideoSource>(160, 120, 30));
  rtc::scoped_refptr<SharedVideoEncoder> encoder =
      pool.Acquire(source, SdpVideoFormat("VP8"), EncoderBitrates());
  ASSERT_TRUE(encoder);

  auto first = std::make_shared<RecordingFrames>();
  encoder->AddSubscriber(first);
  ASSERT_TRUE(test::WaitFor([&] { return first->frames().size() >= 10; }));
  // A second viewer joins a running encoder: its first frame is a key frame
  // too, and both send the very payloads that were made once for the frame.
  auto second = std::make_shared<RecordingFrames>();
  encoder->AddSubscriber(second);
  ASSERT_TRUE(test::WaitFor([&] { return second->frames().size() >= 5; }));
  for (RecordingFrames* recorder : {first.get(), second.get()}) {
    const std::vector<RecordingFrames::Frame> frames = recorder->frames();
    EXPECT_TRUE(frames.front().key);
    for (size_t i = 1; i < frames.size(); ++i) {
      ASSERT_TRUE(frames[i].payloads);
      EXPECT_FALSE(frames[i].payloads->empty());
      EXPECT_GE(frames[i].timestamp_us, frames[i - 1].timestamp_us);
    }
  }
  std::set<const void*> first_payloads;
  for (const RecordingFrames::Frame& frame : first->frames())
    first_payloads.insert(frame.payloads.get());
  for (const RecordingFrames::Frame& frame : second->frames())
    EXPECT_TRUE(first_payloads.contains(frame.payloads.get()));

  encoder->RemoveSubscriber(first.get());
  const size_t stopped_at = first->frames().size();
  const size_t second_at = second->frames().size();
  ASSERT_TRUE(
      test::WaitFor([&] { return second->frames().size() >= second_at + 5; }));
  EXPECT_EQ(first->frames().size(), stopped_at);
  encoder->RemoveSubscriber(second.get());
  encoder = nullptr;
}

// 200 ms of a 440 Hz tone at 16 kHz mono, in 10 ms blocks: resampled to
// 48 kHz stereo and cut into 20 ms packets.
void FeedTone(AudioTrackSinkInterface& sink, int blocks) {
  std::vector<int16_t> block(160);
  for (int n = 0; n < blocks; ++n) {
    for (size_t i = 0; i < block.size(); ++i) {
      block[i] = static_cast<int16_t>(
          8000 * std::sin(2 * M_PI * 440 * (n * 160 + i) / 16000.0));
    }
    sink.OnData(block.data(), 16, 16000, 1, block.size());
  }
}

struct RecordedPackets {
  std::vector<uint32_t> timestamps;
  std::vector<SharedRtpPayloads> packets;
  AudioSendStream::PacketSink sink() {
    return [this](SharedRtpPayloads packet, uint32_t rtp_timestamp) {
      timestamps.push_back(rtp_timestamp);
      packets.push_back(std::move(packet));
    };
  }
};

// One encoder for every viewer of a source: each gets the same packets on a
// 48 kHz clock of its own, from the packet after it joined.
TEST(EncodedFrameFeedTest, AudioPacketsAreSharedOnEachViewersOwnClock) {
  AudioSendStream stream;
  RecordedPackets first;
  RecordedPackets second;
  constexpr uint32_t kStart = 0xFFFFF000;  // wraps within the test
  stream.AddOutput(first.sink(), kStart);
  FeedTone(stream, 20);
  const AudioSendStream::OutputId second_id =
      stream.AddOutput(second.sink(), 1234);
  FeedTone(stream, 20);
  stream.RemoveOutput(second_id);
  FeedTone(stream, 10);

  ASSERT_GE(first.timestamps.size(), 20u);
  EXPECT_EQ(first.timestamps.front(), kStart);
  for (size_t i = 1; i < first.timestamps.size(); ++i) {
    EXPECT_EQ(static_cast<uint32_t>(first.timestamps[i] -
                                    first.timestamps[i - 1]),
              960u);
  }
  ASSERT_GE(second.timestamps.size(), 8u);
  EXPECT_EQ(second.timestamps.front(), 1234u);
  const auto joined = std::find(first.packets.begin(), first.packets.end(),
                                second.packets.front());
  ASSERT_NE(joined, first.packets.end());
  const auto joined_at = static_cast<size_t>(joined - first.packets.begin());
  ASSERT_GT(first.packets.size(), joined_at + second.packets.size());
  for (size_t i = 0; i < second.packets.size(); ++i) {
    ASSERT_EQ(second.packets[i]->size(), 1u);
    EXPECT_GT((*second.packets[i])[0].bytes.size(), 2u);
    EXPECT_EQ(second.packets[i].get(), first.packets[joined_at + i].get());
  }
}

TEST(EncodedFrameFeedTest, ASourceHasOneAudioStreamWhileItIsSent) {
  auto worker = rtc::Thread::Create();
  worker->Start();
  AudioSendStreamPool pool(worker.get());
  rtc::scoped_refptr<FanOutAudioSource> source(
      new rtc::RefCountedObject<FanOutAudioSource>(false));
  std::shared_ptr<AudioSendStream> first = pool.Acquire(source);
  std::shared_ptr<AudioSendStream> second = pool.Acquire(source);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(source->HasSinks());
  first.reset();
  EXPECT_TRUE(source->HasSinks());
  second.reset();
  EXPECT_FALSE(source->HasSinks());
  // A new viewer after the last one left gets a stream again.
  std::shared_ptr<AudioSendStream> again = pool.Acquire(source);
  ASSERT_TRUE(again);
  EXPECT_TRUE(source->HasSinks());
}

}  // namespace
}  // namespace webrtc::internal
