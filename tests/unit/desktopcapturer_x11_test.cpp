#include <cstdlib>
#include <memory>
#include <string>

#include "fake_desktop_capture.h"
#include "gtest/gtest.h"
#include "modules/desktop_capture/desktop_capture_options.h"
#include "modules/desktop_capture/desktop_capturer.h"
#include "screencapturer.h"
#include "test_support/virtual_x_display.h"
#include "windowcapturer.h"

namespace {

using testing_support::FrameCollector;
using webrtc::test::TestXWindow;
using webrtc::test::VirtualXDisplay;
using Options = std::map<std::string, std::string>;

constexpr char kTitle[] = "Viewer test \xe2\x80\x94 window";

// One Xvfb (1280x720) with a window manager and one 400x300 window per test process.
class DesktopCaptureX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // On failure s_display stays null and the function returns early, so SetUp then fails every
    // test with its message instead of the suite crashing here.
    s_display = VirtualXDisplay::Start(1280, 720, /*with_window_manager=*/true).release();
    if (!s_display) return;
    // Capturers created later connect through DISPLAY, so it must name the virtual display before
    // any test runs.
    setenv("DISPLAY", s_display->name().c_str(), 1);
    s_window =
        TestXWindow::Create(s_display->name(), kTitle, 40, 40, 400, 300, 0x3366cc, true).release();
  }
  static void TearDownTestSuite() {
    // The window is freed before the display it was created on.
    delete s_window;
    delete s_display;
    s_window = nullptr;
    s_display = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(s_display, nullptr) << "Xvfb and openbox are needed";
    ASSERT_NE(s_window, nullptr);
  }

  // The first monitor id of the screen list, as the media list would offer it.
  static std::string firstScreenId() {
    auto capturer = webrtc::DesktopCapturer::CreateScreenCapturer(
        webrtc::DesktopCaptureOptions::CreateDefault());
    webrtc::DesktopCapturer::SourceList sources;
    // Any failure yields an empty string, which the screen test rejects.
    if (!capturer || !capturer->GetSourceList(&sources) || sources.empty()) return "";
    return std::to_string(sources.front().id);
  }

  static inline VirtualXDisplay* s_display = nullptr;
  static inline TestXWindow* s_window = nullptr;
};

template <class Capturer>
std::pair<int, int> firstFrameSize(const std::string& url, const Options& opts) {
  auto capturer = Capturer::Create(url, opts);
  // {-1,-1} marks a failed Create and {0,0} fewer than two frames within the collector's default
  // 30 s, so each failure shows as a distinct size in the message.
  if (!capturer) return {-1, -1};
  FrameCollector sink;
  capturer->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  if (!sink.waitForFrames(2)) return {0, 0};
  capturer->RemoveSink(&sink);
  const auto frame = sink.frames().front();
  return {frame.width(), frame.height()};
}

TEST_F(DesktopCaptureX11Test, ScreenUrlsCaptureTheScreen) {
  const std::string id = firstScreenId();
  ASSERT_FALSE(id.empty());
  // Options keep the aspect ratio: width 640 gives 720*640/1280 = 360, and height 480 gives
  // 1280*480/720 = 853.33, taken as 853.
  const struct {
    std::string url;
    Options opts;
    std::pair<int, int> size;
  } cases[] = {
      {"screen://", {}, {1280, 720}},
      {"screen://" + id, {}, {1280, 720}},
      {"screen://424242", {}, {1280, 720}},  // unknown id: the whole desktop
      {"screen://abc", {}, {1280, 720}},
      {"screen://", {{"width", "640"}}, {640, 360}},
      {"screen://", {{"height", "480"}}, {853, 480}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firstFrameSize<ScreenCapturer>(c.url, c.opts), c.size) << c.url;
  }
}

TEST_F(DesktopCaptureX11Test, WindowUrlCapturesTheWindowByTitle) {
  EXPECT_EQ(firstFrameSize<WindowCapturer>(std::string("window://") + kTitle, {}),
            std::make_pair(400, 300));
}

TEST_F(DesktopCaptureX11Test, UnknownWindowDeliversNothingButKeepsRunning) {
  auto capturer = WindowCapturer::Create("window://no such window", {});
  ASSERT_TRUE(capturer);
  FrameCollector sink;
  capturer->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  EXPECT_FALSE(sink.waitForFrames(1, std::chrono::milliseconds(200)));
  EXPECT_TRUE(capturer->IsRunning());
  capturer->RemoveSink(&sink);
}

TEST(DesktopCaptureNoDisplayTest, NoDisplayGivesNoCapturer) {
  // This changes DISPLAY for the whole process. No server is expected there, so both Create calls
  // return null.
  setenv("DISPLAY", ":65001", 1);
  EXPECT_EQ(ScreenCapturer::Create("screen://", {}), nullptr);
  EXPECT_EQ(WindowCapturer::Create("window://x", {}), nullptr);
}

}  // namespace
