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
using testing_support::ManualPacing;
using Result = webrtc::DesktopCapturer::Result;
using Options = std::map<std::string, std::string>;

// Captures with the given options until one frame arrives and returns it.
struct Capture {
  FakePlatformCapturer::Counters counters;
  FrameCollector sink;
  std::unique_ptr<FakeDesktopCapturer> capturer;

  Capture(const Options& opts, const FakePlatformCapturer::Script& script,
          ManualPacing* pacing = nullptr) {
    capturer = std::make_unique<FakeDesktopCapturer>(
        opts, std::make_unique<FakePlatformCapturer>(script, &counters), pacing);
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

TEST(DesktopCapturerTest, FailedCapturesPauseBeforeTheRetryAndStopEndsThePause) {
  struct Case {
    Result result;
    int64_t expectedPauseUs;
  } cases[] = {
      {Result::ERROR_TEMPORARY, 100 * 1000},
      {Result::ERROR_PERMANENT, 1000 * 1000},  // nothing to select again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.result));
    FakePlatformCapturer::Script script;
    script.result = c.result;
    ManualPacing pacing(/*freePauses=*/2);
    Capture capture({}, script, &pacing);
    ASSERT_TRUE(capture.capturer->Start());
    ASSERT_TRUE(pacing.waitForPauses(3));
    capture.capturer->Stop();
    EXPECT_EQ(pacing.pauses(), std::vector<int64_t>(3, c.expectedPauseUs));
    EXPECT_EQ(capture.counters.captures, 3);
    EXPECT_TRUE(pacing.stopEndedPause());
    EXPECT_TRUE(capture.sink.frames().empty());
    EXPECT_FALSE(capture.capturer->IsRunning());
  }
}

TEST(DesktopCapturerTest, FpsOptionAndSinkWantsPaceCaptures) {
  struct Case {
    Options opts;
    int wantedFps;  // 0: the sink states no limit
    int64_t captureCostUs;
    int64_t expectedPauseUs;
  } cases[] = {
      {{{"fps", "20"}}, 0, 0, 50000},
      {{}, 20, 0, 50000},                  // an encoder's maximum frame rate, no option
      {{{"fps", "100"}}, 20, 0, 50000},    // the lower of the two wins
      {{{"fps", "20"}}, 100, 0, 50000},
      {{{"fps", "20"}}, 0, 15000, 35000},  // the capture's own time counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wantedFps);
    ManualPacing pacing(/*freePauses=*/3, c.captureCostUs);
    Capture capture(c.opts, FakePlatformCapturer::Script{}, &pacing);
    if (c.wantedFps > 0) {
      rtc::VideoSinkWants wants;
      wants.max_framerate_fps = c.wantedFps;
      capture.capturer->AddOrUpdateSink(&capture.sink, wants);
    }
    ASSERT_TRUE(capture.capturer->Start());
    ASSERT_TRUE(pacing.waitForPauses(4));
    capture.capturer->Stop();
    EXPECT_EQ(pacing.pauses(), std::vector<int64_t>(4, c.expectedPauseUs));
    EXPECT_EQ(capture.sink.frames().size(), 4u);
  }
}

TEST(DesktopCapturerTest, CapturesSlowerThanTheRateDoNotPause) {
  ManualPacing pacing(/*freePauses=*/0, /*captureCostUs=*/60000);
  Capture capture({{"fps", "20"}}, FakePlatformCapturer::Script{}, &pacing);
  ASSERT_TRUE(capture.capturer->Start());
  ASSERT_TRUE(capture.sink.waitForFrames(5));
  capture.capturer->Stop();
  EXPECT_TRUE(pacing.pauses().empty());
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

// A platform window capturer whose window shows up in the list only at the third listing (a
// busy client maps it late); captures fail permanently until it is selected.
class LateWindowCapturer : public webrtc::DesktopCapturer {
 public:
  void Start(Callback* callback) override { m_callback = callback; }
  bool GetSourceList(SourceList* sources) override {
    sources->clear();
    if (++m_listings >= 3) sources->push_back({7, "late", 0});
    return true;
  }
  bool SelectSource(SourceId id) override {
    m_selected = id == 7;
    return m_selected;
  }
  void CaptureFrame() override {
    if (!m_selected) {
      m_callback->OnCaptureResult(Result::ERROR_PERMANENT, nullptr);
      return;
    }
    m_callback->OnCaptureResult(Result::SUCCESS, std::make_unique<testing_support::SolidFrame>(
                                                     16, 16, 64, 0xff0000, 0xff0000));
  }

 private:
  Callback* m_callback = nullptr;
  int m_listings = 0;
  bool m_selected = false;
};

// Selects by title as the window source does.
class TitledCapturer : public DesktopCapturer {
 public:
  explicit TitledCapturer(std::unique_ptr<webrtc::DesktopCapturer> platform)
      : DesktopCapturer(Options{}) {
    m_capturer = std::move(platform);
    EXPECT_FALSE(selectWindowTitled("late"));
  }
  ~TitledCapturer() override { Stop(); }

 protected:
  bool selectSourceAgain() override { return selectWindowTitled("late"); }
};

TEST(DesktopCapturerTest, WindowListedLateIsFoundAndCaptured) {
  TitledCapturer capturer(std::make_unique<LateWindowCapturer>());
  FrameCollector sink;
  capturer.AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  ASSERT_TRUE(capturer.Start());
  EXPECT_TRUE(sink.waitForFrames(1));
  capturer.Stop();
}

TEST(DesktopCapturerTest, WindowCapturerNeedsWindowScheme) {
  EXPECT_EQ(WindowCapturer::Create("screen://0", {}), nullptr);
  EXPECT_EQ(WindowCapturer::Create("", {}), nullptr);
}

}  // namespace
