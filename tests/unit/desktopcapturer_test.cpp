#include "desktopcapturer.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "fake_desktop_capture.h"
#include "gtest/gtest.h"
#include "windowcapturer.h"

namespace {

using testing_support::FakeDesktopCapturer;
using testing_support::FakePlatformCapturer;
using testing_support::FrameCollector;
using Result = webrtc::DesktopCapturer::Result;
using Options = std::map<std::string, std::string>;

// Captures with the given options until one frame arrives and returns it.
struct Capture {
  FakePlatformCapturer::Counters counters;
  FrameCollector sink;
  std::unique_ptr<FakeDesktopCapturer> capturer;

  Capture(const Options& opts, const FakePlatformCapturer::Script& script) {
    capturer = std::make_unique<FakeDesktopCapturer>(
        opts, std::make_unique<FakePlatformCapturer>(script, &counters));
    capturer->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  }
};

struct SizeCase {
  const char* name;
  Options opts;
  int captureWidth;
  int captureHeight;
  int expectedWidth;
  int expectedHeight;
};

class DesktopCapturerSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DesktopCapturerSizeTest, DeliversRequestedSize) {
  const SizeCase& c = GetParam();
  FakePlatformCapturer::Script script;
  script.width = c.captureWidth;
  script.height = c.captureHeight;
  script.stride = c.captureWidth * 4;
  Capture capture(c.opts, script);
  ASSERT_TRUE(capture.capturer->Start());
  ASSERT_TRUE(capture.sink.waitForFrames(1));
  capture.capturer->Stop();

  const webrtc::VideoFrame frame = capture.sink.frames().front();
  EXPECT_EQ(frame.width(), c.expectedWidth);
  EXPECT_EQ(frame.height(), c.expectedHeight);
  EXPECT_EQ(frame.rotation(), webrtc::kVideoRotation_0);
  EXPECT_GT(frame.timestamp_us(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Options, DesktopCapturerSizeTest,
    ::testing::Values(
        SizeCase{"AsCaptured", {}, 1920, 1080, 1920, 1080},
        SizeCase{"WidthKeepsAspect", {{"width", "640"}}, 1920, 1080, 640, 360},
        SizeCase{"HeightKeepsAspect", {{"height", "480"}}, 1366, 768, 853, 480},
        SizeCase{"BothAsRequested", {{"width", "640"}, {"height", "640"}}, 1920, 1080, 640, 640},
        SizeCase{"TrailingTextIgnored", {{"width", " +640px"}}, 1920, 1080, 640, 360},
        SizeCase{"NegativeIgnored", {{"width", "-640"}}, 320, 240, 320, 240},
        SizeCase{"TinySideAtLeastOne", {{"height", "1"}}, 1920, 100, 19, 1},
        SizeCase{"HugeRequestCapped", {{"width", "100000"}}, 1920, 1080, 8192, 8192}),
    [](const auto& sizeCase) { return std::string(sizeCase.param.name); });

TEST(DesktopCapturerTest, ConvertsOnlyThePicturePartOfLongRows) {
  FakePlatformCapturer::Script script;
  script.width = 100;
  script.height = 20;
  script.stride = 128 * 4;  // 28 pixels of green padding on each row
  Capture capture({}, script);
  ASSERT_TRUE(capture.capturer->Start());
  ASSERT_TRUE(capture.sink.waitForFrames(1));
  capture.capturer->Stop();

  const webrtc::VideoFrame frame = capture.sink.frames().front();
  ASSERT_EQ(frame.width(), 100);
  ASSERT_EQ(frame.height(), 20);
  auto i420 = frame.video_frame_buffer()->ToI420();
  // Pure red in limited-range BT.601: Y 82, U 90, V 240; green would give Y 145.
  for (int x = 0; x < 100; ++x) {
    EXPECT_NEAR(i420->DataY()[x], 82, 2) << "column " << x;
  }
  EXPECT_NEAR(i420->DataU()[49], 90, 2);
  EXPECT_NEAR(i420->DataV()[49], 240, 2);
}

TEST(DesktopCapturerTest, MalformedNumbersFailConstruction) {
  EXPECT_THROW(DesktopCapturer(Options{{"width", "abc"}}), std::invalid_argument);
  EXPECT_THROW(DesktopCapturer(Options{{"height", ""}}), std::invalid_argument);
  EXPECT_THROW(DesktopCapturer(Options{{"width", "99999999999"}}), std::out_of_range);
  EXPECT_THROW(DesktopCapturer(Options{{"fps", "fast"}}), std::invalid_argument);
  EXPECT_EQ(DesktopCapturer(Options{{"width", " 320"}, {"height", "+200"}}).height(), 200);
}

TEST(DesktopCapturerTest, FailedCapturesAreRetriedAfterAPauseAndStopIsPrompt) {
  FakePlatformCapturer::Script script;
  script.result = Result::ERROR_TEMPORARY;
  Capture temporary({}, script);
  ASSERT_TRUE(temporary.capturer->Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  temporary.capturer->Stop();
  EXPECT_GE(temporary.counters.captures, 2);
  EXPECT_LE(temporary.counters.captures, 6);
  EXPECT_TRUE(temporary.sink.frames().empty());

  script.result = Result::ERROR_PERMANENT;
  Capture permanent({}, script);
  ASSERT_TRUE(permanent.capturer->Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto stopStart = std::chrono::steady_clock::now();
  permanent.capturer->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::milliseconds(300));
  EXPECT_EQ(permanent.counters.captures, 1);
  EXPECT_FALSE(permanent.capturer->IsRunning());
}

TEST(DesktopCapturerTest, FpsOptionAndSinkWantsPaceCaptures) {
  struct Case {
    Options opts;
    int wantedFps;  // 0: the sink states no limit
  } cases[] = {
      {{{"fps", "20"}}, 0},
      {{}, 20},                  // an encoder's maximum frame rate, no option
      {{{"fps", "100"}}, 20},    // the lower of the two wins
      {{{"fps", "20"}}, 100},
  };
  for (const Case& c : cases) {
    Capture capture(c.opts, FakePlatformCapturer::Script{});
    if (c.wantedFps > 0) {
      rtc::VideoSinkWants wants;
      wants.max_framerate_fps = c.wantedFps;
      capture.capturer->AddOrUpdateSink(&capture.sink, wants);
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(capture.capturer->Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    capture.capturer->Stop();
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    // At 20 per second: never more than the elapsed time allows (plus the first capture).
    const size_t frames = capture.sink.frames().size();
    EXPECT_GE(frames, 2u) << c.wantedFps;
    EXPECT_LE(frames, static_cast<size_t>(elapsedMs / 50 + 2)) << c.wantedFps;
  }
}

TEST(DesktopCapturerTest, WithoutFpsCapturesBackToBack) {
  Capture capture({}, FakePlatformCapturer::Script{});
  ASSERT_TRUE(capture.capturer->Start());
  ASSERT_TRUE(capture.sink.waitForFrames(50));
  capture.capturer->Stop();
}

TEST(DesktopCapturerTest, StopIsSafeTwiceAndWithoutStart) {
  DesktopCapturer neverStarted(Options{});
  neverStarted.Stop();
  neverStarted.Stop();
  EXPECT_FALSE(neverStarted.Start()) << "no platform capturer";

  Capture capture({}, FakePlatformCapturer::Script{});
  ASSERT_TRUE(capture.capturer->Start());
  capture.capturer->Stop();
  capture.capturer->Stop();
  const int captures = capture.counters.captures;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(capture.counters.captures, captures);
}

TEST(DesktopCapturerTest, WindowCapturerNeedsWindowScheme) {
  EXPECT_EQ(WindowCapturer::Create("screen://0", {}), nullptr);
  EXPECT_EQ(WindowCapturer::Create("", {}), nullptr);
}

}  // namespace
