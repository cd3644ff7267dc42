/*
 * Tests I420Buffer plane layout, filling, copying, scaling, cropping and rotation, then
 * VideoFrame's builder defaults, copy behaviour and update rectangles, and what a native buffer
 * gets from the base class. Pattern gives every sample a value tied to its position, so after a
 * copy, crop or rotate a test can read a sample and tell where it came from. Each test builds its
 * own buffers, so no state is shared between tests.
 */
#include <gtest/gtest.h>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"

namespace webrtc {
namespace {

// Y = x + y (mod 256), U = 2x, V = 2y: every position distinguishable.
rtc::scoped_refptr<I420Buffer> Pattern(int width, int height) {
  // Y is (x + y) truncated to a byte, so (3, 1) holds 4. The chroma loops run over ChromaWidth x
  // ChromaHeight, which round odd sizes up.
  auto buffer = I420Buffer::Create(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) buffer->MutableDataY()[y * buffer->StrideY() + x] = static_cast<uint8_t>(x + y);
  }
  for (int y = 0; y < buffer->ChromaHeight(); ++y) {
    for (int x = 0; x < buffer->ChromaWidth(); ++x) {
      buffer->MutableDataU()[y * buffer->StrideU() + x] = static_cast<uint8_t>(2 * x);
      buffer->MutableDataV()[y * buffer->StrideV() + x] = static_cast<uint8_t>(2 * y);
    }
  }
  return buffer;
}

TEST(I420BufferTest, LayoutAndAlignment) {
  // With odd sizes the chroma plane rounds up: (7 + 1) / 2 = 4 wide and (5 + 1) / 2 = 3 high. With
  // no strides given, each stride equals its plane width and the planes sit back to back: U starts
  // after 35 Y bytes and V after 12 U bytes. Y starts on a 64-byte boundary.
  auto buffer = I420Buffer::Create(7, 5);
  EXPECT_EQ(buffer->type(), VideoFrameBuffer::Type::kI420);
  EXPECT_EQ(buffer->StrideY(), 7);
  EXPECT_EQ(buffer->StrideU(), 4);
  EXPECT_EQ(buffer->ChromaWidth(), 4);
  EXPECT_EQ(buffer->ChromaHeight(), 3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->DataY()) % 64, 0u);
  EXPECT_EQ(buffer->DataU(), buffer->DataY() + 7 * 5);
  EXPECT_EQ(buffer->DataV(), buffer->DataU() + 4 * 3);
  // An I420 buffer hands back itself from GetI420 and ToI420, with no conversion.
  EXPECT_EQ(buffer->GetI420(), buffer.get());
  EXPECT_EQ(buffer->ToI420().get(), buffer.get());

  // Explicit strides of 32 and 16 add padding beyond the 6-sample width. InitializeData zeroes
  // that padding too, so byte 31 of row 0 reads 0.
  auto padded = I420Buffer::Create(6, 4, 32, 16, 16);
  padded->InitializeData();
  EXPECT_EQ(padded->StrideY(), 32);
  EXPECT_EQ(padded->DataY()[31], 0);
}

TEST(I420BufferTest, SetBlackAndCopy) {
  auto buffer = Pattern(16, 8);
  // Black is Y 0 with U and V at 128, the neutral chroma value.
  I420Buffer::SetBlack(buffer.get());
  EXPECT_EQ(buffer->DataY()[5], 0);
  EXPECT_EQ(buffer->DataU()[3], 128);
  EXPECT_EQ(buffer->DataV()[7], 128);

  auto original = Pattern(16, 8);
  auto copy = I420Buffer::Copy(*original);
  // Copy allocates new planes but carries the same values.
  EXPECT_NE(copy->DataY(), original->DataY());
  EXPECT_EQ(copy->DataY()[17], original->DataY()[17]);
  EXPECT_EQ(copy->DataV()[9], original->DataV()[9]);
}

TEST(I420BufferTest, ScaleFromHalvesAFlatPicture) {
  auto source = I420Buffer::Create(64, 32);
  I420Buffer::SetBlack(source.get());
  // Only Y is set to 200, and Y's stride equals its width, so 64 * 32 bytes cover the whole plane.
  // Chroma keeps 128 from SetBlack. Scaling a flat picture stays flat, so the first and last Y
  // samples of the half-size result are both 200.
  std::fill(source->MutableDataY(), source->MutableDataY() + 64 * 32, uint8_t{200});
  auto scaled = I420Buffer::Create(32, 16);
  scaled->ScaleFrom(*source);
  EXPECT_EQ(scaled->DataY()[0], 200);
  EXPECT_EQ(scaled->DataY()[32 * 16 - 1], 200);
  EXPECT_EQ(scaled->DataU()[0], 128);
}

TEST(I420BufferTest, CropRoundsOffsetsDownToEven) {
  auto source = Pattern(32, 32);
  auto cropped = I420Buffer::Create(8, 8);
  // Same size: the box filter copies. roi_x 5 starts at 4, roi_y 3 at 2.
  cropped->CropAndScaleFrom(*source, 5, 3, 8, 8);
  // Offsets 5 and 3 round down to 4 and 2, so Y(0,0) comes from source (4,2), which is 6. Chroma
  // starts at (2,1): U = 2 * 2 = 4 and V = 2 * 1 = 2. The last sample, (7,7), comes from (11,9),
  // which is 20.
  EXPECT_EQ(cropped->DataY()[0], static_cast<uint8_t>(4 + 2));
  EXPECT_EQ(cropped->DataU()[0], 2 * 2);
  EXPECT_EQ(cropped->DataV()[0], 2 * 1);
  EXPECT_EQ(cropped->DataY()[8 * 7 + 7], static_cast<uint8_t>(11 + 9));
}

TEST(I420BufferTest, EmptyCropLeavesTheTargetAlone) {
  auto source = Pattern(16, 16);
  auto target = I420Buffer::Create(8, 8);
  I420Buffer::SetBlack(target.get());
  // A zero crop width copies nothing, so the target stays black.
  target->CropAndScaleFrom(*source, 0, 0, 0, 8);
  EXPECT_EQ(target->DataY()[0], 0);
}

TEST(I420BufferDeathTest, CropOutsideTheSourceEndsTheProcess) {
  auto source = Pattern(16, 16);
  auto target = I420Buffer::Create(8, 8);
  // x 10 plus width 8 passes the 16-wide source, and -2 starts before it. Both must end the
  // process.
  EXPECT_DEATH(target->CropAndScaleFrom(*source, 10, 0, 8, 8), "");
  EXPECT_DEATH(target->CropAndScaleFrom(*source, -2, 0, 8, 8), "");
}

TEST(I420BufferTest, RotateTurnsClockwise) {
  auto source = Pattern(4, 2);  // Y row 0: 0 1 2 3, row 1: 1 2 3 4
  // A quarter turn makes a 4x2 picture 2x4. Each new row is an old column read bottom to top: row
  // 0 is 1, 0, and row 3 starts with (3,1), which is 4. For 180 degrees the old bottom-right
  // sample (3,1), value 4, lands at the top left.
  auto rotated = I420Buffer::Rotate(*source, kVideoRotation_90);
  ASSERT_EQ(rotated->width(), 2);
  ASSERT_EQ(rotated->height(), 4);
  // After a quarter turn clockwise the bottom-left pixel is at the top left.
  EXPECT_EQ(rotated->DataY()[0], 1);
  EXPECT_EQ(rotated->DataY()[1], 0);
  EXPECT_EQ(rotated->DataY()[rotated->StrideY() * 3 + 0], 4);
  auto upside_down = I420Buffer::Rotate(*source, kVideoRotation_180);
  EXPECT_EQ(upside_down->width(), 4);
  EXPECT_EQ(upside_down->DataY()[0], 4);
}

TEST(VideoFrameTest, BuilderDefaultsAndValueSemantics) {
  // The id is narrowed to 16 bits: 70000 - 65536 = 4464. The 1234 ms timestamp is kept as 1234000
  // us, and render_time_ms reads it back. The RTP timestamp and NTP time default to 0.
  const VideoFrame frame = VideoFrame::Builder()
                               .set_video_frame_buffer(Pattern(640, 360))
                               .set_timestamp_ms(1234)
                               .set_id(static_cast<uint16_t>(70000))
                               .build();
  EXPECT_EQ(frame.width(), 640);
  EXPECT_EQ(frame.height(), 360);
  EXPECT_EQ(frame.size(), 640u * 360u);
  EXPECT_EQ(frame.timestamp_us(), 1234000);
  EXPECT_EQ(frame.render_time_ms(), 1234);
  EXPECT_EQ(frame.id(), 4464);
  EXPECT_EQ(frame.timestamp(), 0u);
  EXPECT_EQ(frame.ntp_time_ms(), 0);
  EXPECT_EQ(frame.rotation(), kVideoRotation_0);
  EXPECT_FALSE(frame.has_update_rect());
  EXPECT_FALSE(frame.is_texture());

  // A copied frame shares the buffer but keeps its own rotation, so rotating the copy leaves the
  // original at 0. With no update rect set, update_rect() reports the whole 640x360 frame.
  VideoFrame copy = frame;
  copy.set_rotation(kVideoRotation_270);
  EXPECT_EQ(copy.video_frame_buffer(), frame.video_frame_buffer());
  EXPECT_EQ(frame.rotation(), kVideoRotation_0);
  EXPECT_EQ(copy.update_rect(), (VideoFrame::UpdateRect{0, 0, 640, 360}));
}

TEST(VideoFrameTest, UpdateRectUnion) {
  // Union gives the bounding box. x runs from 0 to max(15, 2) = 15, a width of 15. y runs from 10
  // to max(15, 22) = 22, a height of 12. An empty rect changes nothing.
  VideoFrame::UpdateRect rect{10, 10, 5, 5};
  rect.Union({0, 12, 2, 10});
  EXPECT_EQ(rect, (VideoFrame::UpdateRect{0, 10, 15, 12}));
  rect.Union({});
  EXPECT_EQ(rect, (VideoFrame::UpdateRect{0, 10, 15, 12}));
}

// A native buffer as a pass-through codec would make: ToI420 gives a blank picture.
class FakeNativeBuffer : public VideoFrameBuffer {
 public:
  // A buffer of type kNative whose ToI420 returns a fresh, uninitialised 32x16 I420 buffer on each
  // call.
  Type type() const override { return Type::kNative; }
  int width() const override { return 32; }
  int height() const override { return 16; }
  rtc::scoped_refptr<I420BufferInterface> ToI420() override { return I420Buffer::Create(32, 16); }
};

TEST(VideoFrameBufferTest, NativeBufferDefaults) {
  auto native = rtc::make_ref_counted<FakeNativeBuffer>();
  // A native buffer has no I420 view and no mapping to kI420. Scale still yields an I420 buffer of
  // the requested width, and a frame holding a native buffer counts as a texture.
  EXPECT_EQ(native->GetI420(), nullptr);
  const VideoFrameBuffer::Type wanted[] = {VideoFrameBuffer::Type::kI420};
  EXPECT_EQ(native->GetMappedFrameBuffer(wanted), nullptr);
  auto scaled = native->Scale(16, 8);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->type(), VideoFrameBuffer::Type::kI420);
  EXPECT_EQ(scaled->width(), 16);
  const VideoFrame frame = VideoFrame::Builder().set_video_frame_buffer(native).build();
  EXPECT_TRUE(frame.is_texture());
}

}  // namespace
}  // namespace webrtc
