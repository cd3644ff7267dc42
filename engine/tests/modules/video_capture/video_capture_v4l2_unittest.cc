// Cameras through the V4L2 module, over cameras in memory: the capability
// chosen for a request, the conversions to I420, frames at the negotiated size,
// the device released when capture stops, and a camera that vanishes while
// streaming.

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/video_capture/best_matched_capability.h"
#include "modules/video_capture/fake_v4l2_backend.h"
#include "modules/video_capture/linux/v4l2_frame_converter.h"
#include "modules/video_capture/video_capture_factory.h"

namespace webrtc {
namespace {

using std::chrono::seconds;

// Sets only width, height, maxFPS and videoType, so every other field keeps the default of a
// freshly constructed VideoCaptureCapability when the tests compare against what the module
// reports.
VideoCaptureCapability Cap(int width, int height, int fps, VideoType type) {
  VideoCaptureCapability capability;
  capability.width = width;
  capability.height = height;
  capability.maxFPS = fps;
  capability.videoType = type;
  return capability;
}

// Each request is matched against the six offered modes, and the result is the offered index or
// -1. For example, 1280x720@5 matches the height of indexes 2 and 3. The closest rate not below 5
// is 10, so index 2 wins. 3840x2160 finds no mode that tall, so it falls back to the tallest
// (720). Indexes 2 and 3 tie on that, and the requested rate of 30 picks 3.
TEST(BestMatchedCapabilityTest, ChoosesClosestHeightThenWidthThenRateThenFormat) {
  const std::vector<VideoCaptureCapability> offered = {
      Cap(640, 480, 30, VideoType::kMJPEG),   // 0
      Cap(640, 480, 30, VideoType::kYUY2),    // 1
      Cap(1280, 720, 10, VideoType::kYUY2),   // 2
      Cap(1280, 720, 30, VideoType::kMJPEG),  // 3
      Cap(320, 240, 30, VideoType::kYUY2),    // 4
      Cap(960, 720, 30, VideoType::kYUY2),    // 5
  };
  // The expected value is a position in offered, or -1 when no capability may be chosen.
  struct Case {
    VideoCaptureCapability requested;
    int32_t expected;
  } cases[] = {
      {Cap(0, 0, 0, VideoType::kI420), -1},        // nothing asked
      {Cap(640, 0, 30, VideoType::kI420), -1},     // no height
      {Cap(640, 480, 30, VideoType::kI420), 1},    // cheaper format wins
      {Cap(1280, 720, 30, VideoType::kI420), 3},   // the rate before the format
      {Cap(1280, 720, 5, VideoType::kI420), 2},    // closest rate not below
      {Cap(1000, 700, 30, VideoType::kI420), 3},   // width not below 1000
      {Cap(900, 720, 30, VideoType::kI420), 5},    // closest width not below
      {Cap(300, 200, 30, VideoType::kI420), 4},    // smallest taller one
      {Cap(3840, 2160, 30, VideoType::kI420), 3},  // all lower: the tallest
  };
  // SCOPED_TRACE tags any failure with the request, because all the cases share one EXPECT line.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.requested.width << "x" << c.requested.height << "@"
                                    << c.requested.maxFPS);
    EXPECT_EQ(internal::BestMatchedCapability(offered, c.requested), c.expected);
  }
  // An empty list gives -1 even for a request that would match elsewhere.
  EXPECT_EQ(internal::BestMatchedCapability({}, Cap(640, 480, 30, VideoType::kI420)), -1);
}

// Frames are 4x2. The last argument is the stride: 0 for the packed YUYV input and an explicit 8
// for the padded NV12 input.
TEST(V4l2FrameConverterTest, ConvertsPackedAndPlanarFormatsAndRefusesShortBuffers) {
  const int w = 4;
  const int h = 2;
  // YUYV: Y0 U Y1 V per pair of pixels.
  std::vector<uint8_t> yuyv;
  // Four groups of four bytes make 16 bytes, exactly 4x2 pixels at two bytes each. Every pixel
  // pair shares U=60 and V=200, so the chroma checks hold whichever pair the converter samples.
  for (int i = 0; i < w * h / 2; ++i) yuyv.insert(yuyv.end(), {100, 60, 120, 200});
  auto picture = internal::ConvertV4l2Frame(yuyv.data(), yuyv.size(), V4L2_PIX_FMT_YUYV, w,
                                            h, 0);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width(), w);
  // Y alternates 100, 120 across each pixel pair, so the first two luma samples show that the
  // bytes were de-interleaved in order.
  EXPECT_EQ(picture->DataY()[0], 100);
  EXPECT_EQ(picture->DataY()[1], 120);
  EXPECT_EQ(picture->DataU()[0], 60);
  EXPECT_EQ(picture->DataV()[0], 200);

  // NV12 with rows padded to 8 bytes: the padding never reaches the picture.
  const size_t stride = 8;
  // The buffer holds two luma rows and one interleaved chroma row, each 8 bytes wide: 16 + 8 = 24
  // bytes. It is pre-filled with 0xEE so that any padding copied into the picture would show up.
  std::vector<uint8_t> nv12(stride * h + stride * (h / 2), 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) nv12[y * stride + x] = 50;
  // The UV row starts right after the luma rows, at offset stride * h = 16, with U before V.
  nv12[stride * h] = 70;      // U
  nv12[stride * h + 1] = 90;  // V
  picture = internal::ConvertV4l2Frame(nv12.data(), nv12.size(), V4L2_PIX_FMT_NV12, w, h,
                                       stride);
  ASSERT_TRUE(picture);
  // Index 3 is the last real pixel of the first row; the padding starts at byte 4 of that row.
  EXPECT_EQ(picture->DataY()[w - 1], 50);
  EXPECT_EQ(picture->DataU()[0], 70);
  EXPECT_EQ(picture->DataV()[0], 90);

  // Short frames, an unknown format and garbage that claims to be JPEG.
  EXPECT_FALSE(internal::ConvertV4l2Frame(yuyv.data(), yuyv.size() - 1, V4L2_PIX_FMT_YUYV, w,
                                          h, 0));
  // Together with the YUYV call above, this shows that one byte less than the exact size (16 or
  // 24) must return null rather than read past the end.
  EXPECT_FALSE(internal::ConvertV4l2Frame(nv12.data(), nv12.size() - 1, V4L2_PIX_FMT_NV12, w,
                                          h, stride));
  // RGB24 has no conversion here, so it is refused even though the buffer is large enough.
  EXPECT_FALSE(internal::ConvertV4l2Frame(yuyv.data(), yuyv.size(), V4L2_PIX_FMT_RGB24, w, h,
                                          0));
  // YUYV samples labelled as MJPEG fail to decode and must give null rather than a picture.
  EXPECT_FALSE(internal::ConvertV4l2Frame(yuyv.data(), yuyv.size(), V4L2_PIX_FMT_MJPEG, w, h,
                                          0));
}

// Collects frames on the module's capture thread.
class FrameCollector : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  // Runs on the capture thread. first_luma_ is overwritten by every frame, so it holds the first Y
  // sample of the latest frame. The notify is sent while the lock is held, so a waiter rechecks
  // the count only after the push is visible.
  void OnFrame(const VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sizes_.emplace_back(frame.width(), frame.height());
    first_luma_ = frame.video_frame_buffer()->ToI420()->DataY()[0];
    changed_.notify_all();
  }
  // Returns false if fewer than count frames have arrived after 20 seconds. The predicate also
  // covers frames that arrived before the wait began and spurious wakeups.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, seconds(20), [&] { return sizes_.size() >= count; });
  }
  // Returns a copy so the caller can iterate while the capture thread keeps appending.
  std::vector<std::pair<int, int>> sizes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizes_;
  }
  int first_luma() {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_luma_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<int, int>> sizes_;
  // Stays -1 until the first frame arrives, a value no 8-bit luma sample can take.
  int first_luma_ = -1;
};

// A JPEG picture of a grey field, made by ffmpeg; empty when ffmpeg is missing.
std::vector<uint8_t> GreyJpeg(int width, int height) {
  // Asks ffmpeg for a single grey frame encoded as MJPEG on stdout, with stderr discarded. If
  // ffmpeg is absent, the shell still starts but writes nothing, and the caller skips on the empty
  // result.
  const std::string command = "ffmpeg -loglevel error -f lavfi -i color=c=0x808080:s=" +
                              std::to_string(width) + "x" + std::to_string(height) +
                              " -frames:v 1 -f mjpeg - 2>/dev/null";
  std::vector<uint8_t> jpeg;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return jpeg;
  uint8_t chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) jpeg.insert(jpeg.end(), chunk, chunk + n);
  // pclose waits for the shell to exit; by then the reads above have taken everything it wrote.
  pclose(pipe);
  return jpeg;
}

class V4l2CaptureTest : public testing::Test {
 protected:
  // Installs the fake backend that VideoCaptureFactory and DeviceInfo enumerate. backend_ is kept
  // so tests can count open device nodes and make a camera vanish.
  void Use(std::vector<FakeV4l2Backend::Camera> cameras) {
    backend_ = std::make_shared<FakeV4l2Backend>(std::move(cameras));
    SetV4l2Backend(backend_);
  }
  // Removes the fake backend so later tests do not see this test's cameras.
  void TearDown() override { SetV4l2Backend(nullptr); }

  static FakeV4l2Backend::Camera Camera(std::string card, std::string bus,
                                        std::vector<FakeV4l2Backend::Mode> modes) {
    // The trailing member is left empty; DecodesMjpegFrames fills compressed_sample after building
    // its camera.
    return {std::move(card), std::move(bus), std::move(modes), {}};
  }

  std::shared_ptr<FakeV4l2Backend> backend_;
};

// The second camera has an empty bus, so its unique id falls back to the card name. Index 2 is
// past the two devices. A name buffer of 3 cannot hold "Front" and its terminator, so both calls
// return -1.
TEST_F(V4l2CaptureTest, ListsDevicesAndTheirCapabilities) {
  Use({Camera("Front", "usb-1", {{V4L2_PIX_FMT_YUYV, 640, 480, 30},
                                 {V4L2_PIX_FMT_YUYV, 320, 240, 15},
                                 {V4L2_PIX_FMT_NV12, 1280, 720, 10}}),
       Camera("Back", "", {{V4L2_PIX_FMT_YUYV, 160, 120, 5}})});
  std::unique_ptr<VideoCaptureModule::DeviceInfo> info(VideoCaptureFactory::CreateDeviceInfo());
  ASSERT_EQ(info->NumberOfDevices(), 2u);
  char name[256];
  char id[256];
  ASSERT_EQ(info->GetDeviceName(0, name, sizeof(name), id, sizeof(id)), 0);
  EXPECT_STREQ(name, "Front");
  EXPECT_STREQ(id, "usb-1");
  ASSERT_EQ(info->GetDeviceName(1, name, sizeof(name), id, sizeof(id)), 0);
  EXPECT_STREQ(id, "Back");  // no bus: the card names it
  EXPECT_EQ(info->GetDeviceName(2, name, sizeof(name), id, sizeof(id)), -1);
  EXPECT_EQ(info->GetDeviceName(0, name, 3, id, sizeof(id)), -1);  // does not fit

  ASSERT_EQ(info->NumberOfCapabilities("usb-1"), 3);
  VideoCaptureCapability capability;
  // Capabilities keep the driver's order, so index 2 is the NV12 mode, reported as kNV12.
  ASSERT_EQ(info->GetCapability("usb-1", 2, capability), 0);
  EXPECT_EQ(capability, Cap(1280, 720, 10, VideoType::kNV12));
  EXPECT_EQ(info->GetCapability("usb-1", 3, capability), -1);
  EXPECT_EQ(info->GetCapability("nothing", 0, capability), -1);
  // Of heights 480, 240 and 720, the smallest not below the requested 200 is 240. The requested
  // rate of 0 does not rule that mode out, so the result is index 1.
  EXPECT_EQ(info->GetBestMatchedCapability("usb-1", Cap(300, 200, 0, VideoType::kI420),
                                           capability),
            1);
  EXPECT_EQ(capability, Cap(320, 240, 15, VideoType::kYUY2));
}

// Each iteration builds a fresh module for one mode. The device node must be closed both before
// StartCapture and after StopCapture.
TEST_F(V4l2CaptureTest, DeliversI420FramesAtTheChosenSizeAndReleasesTheDevice) {
  Use({Camera("Cam", "usb-1", {{V4L2_PIX_FMT_YUYV, 640, 480, 60},
                               {V4L2_PIX_FMT_NV12, 320, 240, 60}})});
  for (const VideoCaptureCapability& chosen :
       {Cap(320, 240, 60, VideoType::kNV12), Cap(640, 480, 60, VideoType::kYUY2)}) {
    SCOPED_TRACE(chosen.width);
    auto module = VideoCaptureFactory::Create("usb-1");
    ASSERT_TRUE(module);
    EXPECT_STREQ(module->CurrentDeviceName(), "usb-1");
    // Creating the module does not keep the node open; only capturing does.
    EXPECT_EQ(backend_->OpenNodes(), 0);  // opened only to capture
    FrameCollector frames;
    module->RegisterCaptureDataCallback(&frames);
    ASSERT_EQ(module->StartCapture(chosen), 0);
    EXPECT_TRUE(module->CaptureStarted());
    // Every collected frame, not just the first, must have the negotiated size.
    ASSERT_TRUE(frames.WaitFor(3));
    for (const auto& size : frames.sizes()) {
      EXPECT_EQ(size, std::make_pair(chosen.width, chosen.height));
    }
    // Capture is stopped before the callback is deregistered, so no frame reaches frames after it
    // leaves scope.
    module->StopCapture();
    module->DeRegisterCaptureDataCallback();
    EXPECT_FALSE(module->CaptureStarted());
    EXPECT_EQ(backend_->OpenNodes(), 0);
  }
  // An id the backend does not know yields no module.
  EXPECT_FALSE(VideoCaptureFactory::Create("usb-2"));
}

TEST_F(V4l2CaptureTest, DecodesMjpegFrames) {
  const std::vector<uint8_t> jpeg = GreyJpeg(64, 48);
  if (jpeg.empty()) GTEST_SKIP() << "ffmpeg is needed to make a JPEG picture";
  FakeV4l2Backend::Camera camera = Camera("Jpeg", "usb-9", {{V4L2_PIX_FMT_MJPEG, 64, 48, 60}});
  camera.compressed_sample = jpeg;
  Use({camera});
  // The fake camera serves the ffmpeg JPEG, so frames pass through the real MJPEG decoder.
  auto module = VideoCaptureFactory::Create("usb-9");
  ASSERT_TRUE(module);
  FrameCollector frames;
  module->RegisterCaptureDataCallback(&frames);
  ASSERT_EQ(module->StartCapture(Cap(64, 48, 60, VideoType::kMJPEG)), 0);
  ASSERT_TRUE(frames.WaitFor(2));
  EXPECT_EQ(frames.sizes().front(), std::make_pair(64, 48));
  EXPECT_NEAR(frames.first_luma(), 0x80, 24);  // grey, in limited or full range
  module->StopCapture();
  module->DeRegisterCaptureDataCallback();
}

// After two frames, camera 0 is removed mid-stream. The module must notice on its own, within 20
// seconds, that capture ended. After that, StopCapture must still be harmless, the node must be
// closed, the list must be empty and a restart must fail.
TEST_F(V4l2CaptureTest, ACameraThatVanishesEndsCaptureCleanly) {
  Use({Camera("Cam", "usb-1", {{V4L2_PIX_FMT_YUYV, 160, 120, 60}})});
  auto module = VideoCaptureFactory::Create("usb-1");
  ASSERT_TRUE(module);
  FrameCollector frames;
  module->RegisterCaptureDataCallback(&frames);
  ASSERT_EQ(module->StartCapture(Cap(160, 120, 60, VideoType::kYUY2)), 0);
  ASSERT_TRUE(frames.WaitFor(2));
  backend_->Vanish(0);
  const auto deadline = std::chrono::steady_clock::now() + seconds(20);
  while (module->CaptureStarted() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(module->CaptureStarted());
  module->StopCapture();
  module->DeRegisterCaptureDataCallback();
  EXPECT_EQ(backend_->OpenNodes(), 0);
  // Gone from the list, and it does not start again.
  std::unique_ptr<VideoCaptureModule::DeviceInfo> info(VideoCaptureFactory::CreateDeviceInfo());
  EXPECT_EQ(info->NumberOfDevices(), 0u);
  EXPECT_NE(module->StartCapture(Cap(160, 120, 60, VideoType::kYUY2)), 0);
}

// Semicolons separate cameras and commas separate modes. The MJPG entry, "junk" and the zero-width
// YUYV entry each yield no camera, leaving two. The empty string yields none.
TEST(FakeCameraTextTest, ParsesModesAndSkipsWhatItCannotMake) {
  const auto cameras =
      ParseFakeCameras("YUYV:640x480@30,NV12:320x240@15;MJPG:64x48@5;junk;YUYV:0x10@5;UYVY:8x8@1");
  ASSERT_EQ(cameras.size(), 2u);
  ASSERT_EQ(cameras[0].modes.size(), 2u);
  EXPECT_EQ(cameras[0].modes[1].pixel_format, static_cast<uint32_t>(V4L2_PIX_FMT_NV12));
  EXPECT_EQ(cameras[0].modes[1].fps, 15);
  EXPECT_EQ(cameras[1].modes.front().pixel_format, static_cast<uint32_t>(V4L2_PIX_FMT_UYVY));
  EXPECT_TRUE(ParseFakeCameras("").empty());
}

}  // namespace
}  // namespace webrtc
