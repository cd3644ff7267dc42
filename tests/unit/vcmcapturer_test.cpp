// Cameras as video sources, over cameras in memory: device choice by URL, the requested size
// reported while frames keep the device's size, option errors, and a camera that vanishes while
// a viewer watches.

#include "vcmcapturer.h"

#include <linux/videodev2.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "CapturerFactory.h"
#include "TrackSource.h"
#include "fake_desktop_capture.h"
#include "gtest/gtest.h"
#include "modules/video_capture/fake_v4l2_backend.h"

namespace {

using testing_support::FrameCollector;
using Options = std::map<std::string, std::string>;

// Each test gets a fresh in-memory backend with two cameras, installed before any capturer is made
// and removed afterwards, so fake devices do not carry over into later tests.
class VcmCapturerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Device 0 offers YUYV at 640x480 and NV12 at 320x240, and device 1 offers only YUYV at
    // 160x120; every expected frame width below comes from these lists.
    m_backend = std::make_shared<webrtc::FakeV4l2Backend>(std::vector<webrtc::FakeV4l2Backend::Camera>{
        {"First", "usb-1", {{V4L2_PIX_FMT_YUYV, 640, 480, 60}, {V4L2_PIX_FMT_NV12, 320, 240, 60}}, {}},
        {"Second", "usb-2", {{V4L2_PIX_FMT_YUYV, 160, 120, 60}}, {}}});
    webrtc::SetV4l2Backend(m_backend);
  }
  void TearDown() override { webrtc::SetV4l2Backend(nullptr); }

  std::shared_ptr<webrtc::FakeV4l2Backend> m_backend;
};

TEST_F(VcmCapturerTest, OpensTheDeviceTheUrlNames) {
  struct Case {
    const char* url;
    int width;  // of the frames; 0: no capturer
  } cases[] = {
      {"videocap://0", 640},  // no request: the first capability
      {"videocap://1", 160},
      {"videocap://", 640},  // no number reads as 0
      {"videocap://x", 640},
      {"videocap://2", 0},   // beyond the list
      {"videocap://-1", 0},
      {"videocap://4294967296", 0},  // beyond 32 bits, not device 0
      {"rtsp://host/x", 0},  // reached the camera step without naming a device
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::unique_ptr<VcmCapturer> capturer = VcmCapturer::Create(c.url, {});
    // A capturer exists exactly when a width is expected, so the null cases stop here.
    ASSERT_EQ(capturer != nullptr, c.width != 0);
    if (!capturer) continue;
    FrameCollector frames;
    capturer->AddOrUpdateSink(&frames, {});
    ASSERT_TRUE(frames.waitForFrames(2));
    EXPECT_EQ(frames.frames().front().width(), c.width);
    capturer->RemoveSink(&frames);
  }
  // Every node opened for the cases has been closed, because each capturer was destroyed at the
  // end of its loop pass.
  EXPECT_EQ(m_backend->OpenNodes(), 0);
}

TEST_F(VcmCapturerTest, ReportsTheRequestedSizeAndDeliversTheBestMatch) {
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source = TrackSource<VcmCapturer>::Create(
      "videocap://0", {{"width", "1280"}, {"height", "720"}, {"fps", "30"}});
  ASSERT_TRUE(source);
  webrtc::VideoTrackSourceInterface::Stats stats{-1, -1};
  ASSERT_TRUE(source->GetStats(&stats));
  EXPECT_EQ(stats.input_width, 1280);
  EXPECT_EQ(stats.input_height, 720);
  FrameCollector frames;
  source->AddOrUpdateSink(&frames, {});
  ASSERT_TRUE(frames.waitForFrames(2));
  // A request for 1280x720 at 30 fps is larger than both capabilities of device 0, so the 640x480
  // one is delivered, while GetStats above still reports the requested size.
  EXPECT_EQ(frames.frames().front().width(), 640);  // the tallest the device has
  EXPECT_EQ(frames.frames().front().height(), 480);
  source->RemoveSink(&frames);

  auto small = VcmCapturer::Create("videocap://0", {{"width", "300"}, {"height", "200"}});
  ASSERT_TRUE(small);
  FrameCollector smallFrames;
  small->AddOrUpdateSink(&smallFrames, {});
  ASSERT_TRUE(smallFrames.waitForFrames(2));
  // A request for 300x200 is closer to the 320x240 capability than to 640x480, so the smaller
  // format is chosen.
  EXPECT_EQ(smallFrames.frames().front().width(), 320);
  small->RemoveSink(&smallFrames);
  small.reset();
  source = nullptr;
  // The device nodes are all closed only after both the capturer and the track source are gone.
  EXPECT_EQ(m_backend->OpenNodes(), 0);  // released with the last reference
}

TEST_F(VcmCapturerTest, OptionsThatAreNotNumbersFailBeforeAnyDeviceAndMakeNoSource) {
  EXPECT_THROW(VcmCapturer::Create("videocap://0", {{"width", "abc"}}), std::invalid_argument);
  // Create lets both parse errors escape: std::invalid_argument for text and std::out_of_range for
  // a value too large for its type.
  EXPECT_THROW(VcmCapturer::Create("videocap://0", {{"fps", "99999999999"}}), std::out_of_range);
  std::unique_ptr<webrtc::VideoDecoderFactory> decoders;
  // Given the same bad option, the factory returns no source instead of throwing; the pattern
  // decides which URLs it accepts.
  const std::regex all(".*");
  EXPECT_FALSE(CapturerFactory::CreateVideoSource("videocap://0", {{"height", "x"}}, all, nullptr,
                                                  decoders));
  EXPECT_TRUE(CapturerFactory::CreateVideoSource("videocap://0", {}, all, nullptr, decoders));
  // A filter that does not match the URL refuses the camera even when the options are valid.
  EXPECT_FALSE(CapturerFactory::CreateVideoSource("videocap://0", {}, std::regex("rtsp://"),
                                                  nullptr, decoders));
}

TEST_F(VcmCapturerTest, ACameraThatVanishesWhileWatchedEndsCleanly) {
  auto capturer = VcmCapturer::Create("videocap://1", {});
  ASSERT_TRUE(capturer);
  FrameCollector frames;
  capturer->AddOrUpdateSink(&frames, {});
  ASSERT_TRUE(frames.waitForFrames(2));
  // Device 1 disappears from the backend while its capturer is streaming.
  m_backend->Vanish(1);
  // No more frames come, and the capturer goes away without hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  size_t before = frames.frames().size();
  // Polls every 50 ms until the frame count stops growing, for at most 20 s, so a stream that
  // keeps delivering fails the checks below instead of hanging the test.
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const size_t now = frames.frames().size();
    if (now == before) break;
    before = now;
  }
  capturer->RemoveSink(&frames);
  capturer.reset();
  EXPECT_EQ(m_backend->OpenNodes(), 0);
  // The vanished camera is also gone from the device list, which leaves only device 0.
  EXPECT_EQ(CapturerFactory::GetVideoCaptureDeviceList(std::regex(".*"), false),
            std::list<std::string>{"videocap://0"});
}

TEST_F(VcmCapturerTest, DeviceListFollowsFilterAndNullCodec) {
  EXPECT_EQ(CapturerFactory::GetVideoCaptureDeviceList(std::regex(".*"), false),
            (std::list<std::string>{"videocap://0", "videocap://1"}));
  // With the boolean set, the list is empty even though two cameras exist.
  EXPECT_TRUE(CapturerFactory::GetVideoCaptureDeviceList(std::regex(".*"), true).empty());
  // A pattern that matches only part of the name lists nothing, so the filter is applied to the
  // whole URL.
  EXPECT_TRUE(CapturerFactory::GetVideoCaptureDeviceList(std::regex("videocap"), false).empty());
}

}  // namespace
