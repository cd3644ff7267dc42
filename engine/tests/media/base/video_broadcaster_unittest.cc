/*
 * Exercises VideoBroadcaster, which fans each incoming frame out to its registered sinks, and a
 * VideoTrackSource built over one. RecordingSink stores every frame, discard notice and
 * constraints update it gets. Frame() makes a small I420 frame with known content, rotation,
 * timestamp and id, so the tests can tell which frames each sink received and how they were
 * altered. The tests cover delivery to several sinks, per-sink handling of rotation, black frames
 * and native buffers, how the sinks' wants combine, constraints for sinks added later, and adding
 * and removing sinks while another thread delivers frames.
 */
#include "media/base/video_broadcaster.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api/video/i420_buffer.h"
#include "pc/video_track_source.h"

namespace rtc {
namespace {

// Records each callback so the tests can count and inspect the calls afterwards.
class RecordingSink : public VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override { frames.push_back(frame); }
  void OnDiscardedFrame() override { ++discarded; }
  void OnConstraintsChanged(const webrtc::VideoTrackSourceConstraints& c) override {
    constraints.push_back(c);
  }
  std::vector<webrtc::VideoFrame> frames;
  int discarded = 0;
  std::vector<webrtc::VideoTrackSourceConstraints> constraints;
};

webrtc::VideoFrame Frame(webrtc::VideoRotation rotation = webrtc::kVideoRotation_0,
                         std::optional<webrtc::VideoFrame::UpdateRect> update = std::nullopt) {
  auto buffer = webrtc::I420Buffer::Create(16, 8);
  // Luma is filled with 77 so that a black frame, whose luma is 0, can be told apart from the
  // original.
  std::fill(buffer->MutableDataY(), buffer->MutableDataY() + 16 * 8, uint8_t{77});
  // Timestamp 5000 and id 9 are the values the black-frame test expects to survive the
  // replacement.
  return webrtc::VideoFrame::Builder()
      .set_video_frame_buffer(buffer)
      .set_rotation(rotation)
      .set_timestamp_us(5000)
      .set_id(9)
      .set_update_rect(update)
      .build();
}

TEST(VideoBroadcasterTest, DeliversToEverySinkAndUpdatesWants) {
  VideoBroadcaster broadcaster;
  RecordingSink a, b;
  EXPECT_FALSE(broadcaster.frame_wanted());
  broadcaster.AddOrUpdateSink(&a, VideoSinkWants());
  broadcaster.AddOrUpdateSink(&b, VideoSinkWants());
  broadcaster.AddOrUpdateSink(&a, VideoSinkWants());  // an update, not a second entry
  EXPECT_TRUE(broadcaster.frame_wanted());
  // One frame reaches a and b once each, since the repeated add made no second entry for a.
  broadcaster.OnFrame(Frame());
  EXPECT_EQ(a.frames.size(), 1u);
  EXPECT_EQ(b.frames.size(), 1u);
  // Both sinks get the same buffer object, so the broadcaster does not copy pixels for each sink.
  EXPECT_EQ(a.frames[0].video_frame_buffer(), b.frames[0].video_frame_buffer());
  // After removal, a gets nothing more while b keeps receiving frames.
  broadcaster.RemoveSink(&a);
  broadcaster.OnFrame(Frame());
  EXPECT_EQ(a.frames.size(), 1u);
  EXPECT_EQ(b.frames.size(), 2u);
}

// A sink whose wants ask for rotation_applied is not given a rotated frame. It gets
// OnDiscardedFrame instead, while the other sink still gets the frame. An unrotated frame reaches
// both sinks.
TEST(VideoBroadcasterTest, RotationAppliedSinkGetsNoRotatedFrames) {
  VideoBroadcaster broadcaster;
  RecordingSink plain, needs_upright;
  VideoSinkWants upright;
  upright.rotation_applied = true;
  broadcaster.AddOrUpdateSink(&plain, VideoSinkWants());
  broadcaster.AddOrUpdateSink(&needs_upright, upright);
  broadcaster.OnFrame(Frame(webrtc::kVideoRotation_90));
  EXPECT_EQ(plain.frames.size(), 1u);
  EXPECT_TRUE(needs_upright.frames.empty());
  EXPECT_EQ(needs_upright.discarded, 1);
  broadcaster.OnFrame(Frame(webrtc::kVideoRotation_0));
  EXPECT_EQ(needs_upright.frames.size(), 1u);
}

// With black_frames set, the sink gets a black I420 frame with the same 16x8 size, timestamp, id
// and rotation in place of the pixels. Luma 0 with chroma 128 is black in I420.
TEST(VideoBroadcasterTest, BlackFramesKeepSizeTimingAndId) {
  VideoBroadcaster broadcaster;
  RecordingSink sink;
  VideoSinkWants wants;
  wants.black_frames = true;
  broadcaster.AddOrUpdateSink(&sink, wants);
  broadcaster.OnFrame(Frame(webrtc::kVideoRotation_180));
  ASSERT_EQ(sink.frames.size(), 1u);
  const webrtc::VideoFrame& black = sink.frames[0];
  EXPECT_EQ(black.width(), 16);
  EXPECT_EQ(black.height(), 8);
  EXPECT_EQ(black.timestamp_us(), 5000);
  EXPECT_EQ(black.id(), 9);
  EXPECT_EQ(black.rotation(), webrtc::kVideoRotation_180);
  const auto* i420 = black.video_frame_buffer()->GetI420();
  ASSERT_NE(i420, nullptr);
  EXPECT_EQ(i420->DataY()[0], 0);
  EXPECT_EQ(i420->DataU()[0], 128);
}

// The 90-degree frame is dropped for one sink. The next frame carries a 2x2 update rect, yet it
// reaches both sinks without one, so a sink that missed a frame is never handed a partial update.
TEST(VideoBroadcasterTest, AfterADiscardTheNextFrameLosesItsUpdateRect) {
  VideoBroadcaster broadcaster;
  RecordingSink plain, needs_upright;
  VideoSinkWants upright;
  upright.rotation_applied = true;
  broadcaster.AddOrUpdateSink(&plain, VideoSinkWants());
  broadcaster.AddOrUpdateSink(&needs_upright, upright);
  const webrtc::VideoFrame::UpdateRect small{0, 0, 2, 2};
  broadcaster.OnFrame(Frame(webrtc::kVideoRotation_0, small));
  EXPECT_TRUE(plain.frames.back().has_update_rect());
  broadcaster.OnFrame(Frame(webrtc::kVideoRotation_90, small));  // discarded for one sink
  broadcaster.OnFrame(Frame(webrtc::kVideoRotation_0, small));
  EXPECT_FALSE(plain.frames.back().has_update_rect());
  EXPECT_FALSE(needs_upright.frames.back().has_update_rect());
}

TEST(VideoBroadcasterTest, NativeFramesPassUntouched) {
  // A native buffer whose ToI420 fails the test if called, showing that the broadcaster passes it
  // on without reading its pixels.
  class Native : public webrtc::VideoFrameBuffer {
   public:
    Type type() const override { return Type::kNative; }
    int width() const override { return 1280; }
    int height() const override { return 720; }
    scoped_refptr<webrtc::I420BufferInterface> ToI420() override {
      ADD_FAILURE() << "pixels of a native frame read";
      return nullptr;
    }
  };
  VideoBroadcaster broadcaster;
  RecordingSink sink;
  broadcaster.AddOrUpdateSink(&sink, VideoSinkWants());
  auto buffer = make_ref_counted<Native>();
  broadcaster.OnFrame(webrtc::VideoFrame::Builder().set_video_frame_buffer(buffer).build());
  ASSERT_EQ(sink.frames.size(), 1u);
  // The sink gets the very same buffer object.
  EXPECT_EQ(sink.frames[0].video_frame_buffer().get(), buffer.get());
}

// Combined wants: rotation_applied if any sink asks for it, and the one max pixel count that is
// set, since b leaves its own at the default. The frame rate is the lower one, 15 out of 30 and
// 15. The alignment is 12, the least common multiple of 4 and 6 rather than their product 24.
TEST(VideoBroadcasterTest, AggregatesWants) {
  VideoBroadcaster broadcaster;
  RecordingSink a, b;
  VideoSinkWants wa, wb;
  wa.max_pixel_count = 640 * 480;
  wa.max_framerate_fps = 30;
  wa.resolution_alignment = 4;
  wa.target_pixel_count = 320 * 240;
  wb.rotation_applied = true;
  wb.max_framerate_fps = 15;
  wb.resolution_alignment = 6;
  broadcaster.AddOrUpdateSink(&a, wa);
  broadcaster.AddOrUpdateSink(&b, wb);
  const VideoSinkWants wants = broadcaster.wants();
  EXPECT_TRUE(wants.rotation_applied);
  EXPECT_EQ(wants.max_pixel_count, 640 * 480);
  EXPECT_EQ(wants.target_pixel_count, 320 * 240);
  EXPECT_EQ(wants.max_framerate_fps, 15);
  EXPECT_EQ(wants.resolution_alignment, 12);
  // Wants are recomputed on removal, and with b gone no sink asks for rotation_applied.
  broadcaster.RemoveSink(&b);
  EXPECT_FALSE(broadcaster.wants().rotation_applied);
}

TEST(VideoBroadcasterTest, ConstraintsReachCurrentAndLaterSinks) {
  VideoBroadcaster broadcaster;
  RecordingSink early, late;
  broadcaster.AddOrUpdateSink(&early, VideoSinkWants());
  // Constraints with only max_fps set. The early sink gets them at once. The late sink gets the
  // stored constraints when it is added, and the early sink is not sent them again.
  broadcaster.ProcessConstraints({std::nullopt, 15.0});
  broadcaster.AddOrUpdateSink(&late, VideoSinkWants());
  ASSERT_EQ(early.constraints.size(), 1u);
  ASSERT_EQ(late.constraints.size(), 1u);
  EXPECT_EQ(late.constraints[0].max_fps, 15.0);
}

// Each sink is added and removed before it goes out of scope while the producer keeps calling
// OnFrame, so a frame still being delivered to a removed sink would touch a destroyed object.
// After the loop no sink remains, so no frame is wanted.
TEST(VideoBroadcasterTest, SinksComeAndGoWhileFramesFlow) {
  VideoBroadcaster broadcaster;
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    while (!stop) broadcaster.OnFrame(Frame());
  });
  for (int i = 0; i < 200; ++i) {
    RecordingSink sink;
    broadcaster.AddOrUpdateSink(&sink, VideoSinkWants());
    broadcaster.RemoveSink(&sink);
  }
  stop = true;
  producer.join();
  EXPECT_FALSE(broadcaster.frame_wanted());
}

// A track source over a broadcaster, as the program builds its capturer sources.
class BroadcastingSource : public webrtc::VideoTrackSource {
 public:
  // Local rather than remote, as remote() reports in the test below.
  BroadcastingSource() : VideoTrackSource(/*remote=*/false) {}
  VideoBroadcaster broadcaster;
  using VideoTrackSource::SetState;

 protected:
  // Hands the broadcaster to VideoTrackSource, so AddOrUpdateSink and RemoveSink on the source
  // reach it.
  VideoSourceInterface<webrtc::VideoFrame>* source() override { return &broadcaster; }
};

class CountingObserver : public webrtc::ObserverInterface {
 public:
  void OnChanged() override { ++changes; }
  int changes = 0;
};

// A fresh source starts as initializing, local and not a screencast, with no denoising preference,
// no stats and no encoded output.
TEST(VideoTrackSourceTest, DefaultsForwardingAndObservers) {
  auto source = make_ref_counted<BroadcastingSource>();
  EXPECT_EQ(source->state(), webrtc::MediaSourceInterface::kInitializing);
  EXPECT_FALSE(source->remote());
  EXPECT_FALSE(source->is_screencast());
  EXPECT_FALSE(source->needs_denoising().has_value());
  webrtc::VideoTrackSourceInterface::Stats stats;
  EXPECT_FALSE(source->GetStats(&stats));
  EXPECT_FALSE(source->SupportsEncodedOutput());

  RecordingSink sink;
  source->AddOrUpdateSink(&sink, VideoSinkWants());
  source->broadcaster.OnFrame(Frame());
  EXPECT_EQ(sink.frames.size(), 1u);
  // Removing the sink through the source leaves the broadcaster with no sinks.
  source->RemoveSink(&sink);
  EXPECT_FALSE(source->broadcaster.frame_wanted());

  CountingObserver observer;
  source->RegisterObserver(&observer);
  // A second SetState to the same state does not notify, and an unregistered observer hears
  // nothing.
  source->SetState(webrtc::MediaSourceInterface::kLive);
  source->SetState(webrtc::MediaSourceInterface::kLive);
  EXPECT_EQ(observer.changes, 1);
  source->UnregisterObserver(&observer);
  source->SetState(webrtc::MediaSourceInterface::kEnded);
  EXPECT_EQ(observer.changes, 1);
}

}  // namespace
}  // namespace rtc
