/*
 * Runs the X11 screen and window capturers against virtual X servers. The parameterised suite
 * shares one 1280x720 display with a window manager and repeats each test for every combination of
 * shared-memory images and Composite. The other tests start displays of their own to cover a
 * covered window, a 16-bit screen, a missing or lost display, and many capturers made and
 * destroyed on several threads at once. Every capture goes through CaptureOnce, which expects
 * CaptureFrame to call RecordingCallback exactly once before returning; the callback keeps only
 * the last result and frame for the test to inspect. Tests set DISPLAY to the server they use
 * before creating capturers.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/desktop_capture/desktop_capture_options.h"
#include "modules/desktop_capture/desktop_capturer.h"
#include "modules/desktop_capture/desktop_frame.h"
#include "test_support/virtual_x_display.h"

namespace webrtc {
namespace {

using Result = DesktopCapturer::Result;
using test::TestXWindow;
using test::VirtualXDisplay;

// Colours as 0xRRGGBB, the form PixelAt returns.
constexpr uint32_t kRed = 0xff0000;
constexpr uint32_t kGreen = 0x00ff00;

class RecordingCallback : public DesktopCapturer::Callback {
 public:
  void OnCaptureResult(Result result,
                       std::unique_ptr<DesktopFrame> frame) override {
    ++calls;
    last_result = result;
    last_frame = std::move(frame);
  }

  int calls = 0;
  // Starts as ERROR_TEMPORARY so that a capture that never calls back is not read as a success.
  Result last_result = Result::ERROR_TEMPORARY;
  std::unique_ptr<DesktopFrame> last_frame;
};

// Blue, green, red of the pixel, as 0xRRGGBB.
uint32_t PixelAt(const DesktopFrame& frame, int x, int y) {
  const uint8_t* p = frame.GetFrameDataAtPos(DesktopVector(x, y));
  // Frame bytes are in blue, green, red order, so byte 2 is red. The fourth byte is ignored.
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// Captures once and checks that exactly one result came back.
Result CaptureOnce(DesktopCapturer& capturer, RecordingCallback& callback) {
  const int before = callback.calls;
  capturer.CaptureFrame();
  // The callback must have run inside CaptureFrame, before it returned.
  EXPECT_EQ(callback.calls, before + 1);
  return callback.last_result;
}

struct PathCase {
  const char* name;
  bool use_xshm;
  bool use_composite;
};

// All four combinations of the two options. The name becomes the suffix of the test name.
constexpr PathCase kPaths[] = {
    {"SharedMemoryComposite", true, true},
    {"GetImageComposite", false, true},
    {"SharedMemoryScreen", true, false},
    {"GetImageScreen", false, false},
};

// One Xvfb with a window manager for the whole suite (each test runs in its own
// process).
class X11CaptureTest : public ::testing::TestWithParam<PathCase> {
 protected:
  static void SetUpTestSuite() {
    // Ownership moves into the static pointer for the whole suite. If the server fails to start,
    // the pointer stays null and SetUp fails every test.
    display_ = VirtualXDisplay::Start(1280, 720, /*with_window_manager=*/true)
                   .release();
    if (display_)
      setenv("DISPLAY", display_->name().c_str(), 1);
  }
  static void TearDownTestSuite() {
    // Freed once, after the last test of the suite.
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(display_, nullptr) << "Xvfb and openbox are needed";
  }

  DesktopCaptureOptions Options() const {
    DesktopCaptureOptions options = DesktopCaptureOptions::CreateDefault();
    // The test parameter picks shared memory and Composite.
    options.set_use_xshm(GetParam().use_xshm);
    options.set_use_composite(GetParam().use_composite);
    return options;
  }

  std::unique_ptr<TestXWindow> MakeWindow(const std::string& title,
                                          uint32_t rgb,
                                          int x = 100,
                                          int y = 100) {
    // A 400x300 window at (100, 100) unless placed elsewhere.
    return TestXWindow::Create(display_->name(), title, x, y, 400, 300, rgb,
                               true);
  }

  static inline VirtualXDisplay* display_ = nullptr;
};

TEST_P(X11CaptureTest, ScreenCapturerCapturesWholeScreenByDefault) {
  auto window = MakeWindow("red square", kRed);
  ASSERT_TRUE(window);
  auto capturer = DesktopCapturer::CreateScreenCapturer(Options());
  ASSERT_TRUE(capturer);
  RecordingCallback callback;
  capturer->Start(&callback);

  ASSERT_EQ(CaptureOnce(*capturer, callback), Result::SUCCESS);
  const DesktopFrame& frame = *callback.last_frame;
  EXPECT_EQ(frame.size().width(), 1280);
  EXPECT_EQ(frame.size().height(), 720);
  // 4 bytes per pixel and no row padding, so 5120 bytes per row.
  EXPECT_EQ(frame.stride(), 1280 * DesktopFrame::kBytesPerPixel);
  // The window's middle, whatever offset the frame decoration adds.
  EXPECT_EQ(PixelAt(frame, 300, 250), kRed);
}

TEST_P(X11CaptureTest, ScreenCapturerListsAndSelectsMonitors) {
  auto capturer = DesktopCapturer::CreateScreenCapturer(Options());
  ASSERT_TRUE(capturer);
  DesktopCapturer::SourceList sources;
  ASSERT_TRUE(capturer->GetSourceList(&sources));
  ASSERT_FALSE(sources.empty());

  EXPECT_TRUE(capturer->SelectSource(sources[0].id));
  // An id far beyond any listed monitor is refused.
  EXPECT_FALSE(capturer->SelectSource(sources[0].id + 1000000));
  RecordingCallback callback;
  capturer->Start(&callback);
  ASSERT_EQ(CaptureOnce(*capturer, callback), Result::SUCCESS);
  EXPECT_EQ(callback.last_frame->size().width(), 1280);
  EXPECT_EQ(callback.last_frame->size().height(), 720);

  // kFullDesktopScreenId switches back to the whole desktop.
  EXPECT_TRUE(capturer->SelectSource(kFullDesktopScreenId));
  EXPECT_EQ(CaptureOnce(*capturer, callback), Result::SUCCESS);
}

TEST_P(X11CaptureTest, WindowCapturerListsAndCapturesWindowByTitle) {
  // A title with non-ASCII bytes, which must come back unchanged in the source list.
  auto red = MakeWindow("Capture \xc3\xa9t\xc3\xa9 red", kRed);
  ASSERT_TRUE(red);
  auto capturer = DesktopCapturer::CreateWindowCapturer(Options());
  ASSERT_TRUE(capturer);
  DesktopCapturer::SourceList sources;
  ASSERT_TRUE(capturer->GetSourceList(&sources));
  const auto it = std::find_if(
      sources.begin(), sources.end(),
      [](const auto& s) { return s.title == "Capture \xc3\xa9t\xc3\xa9 red"; });
  ASSERT_NE(it, sources.end());
  // The source id is the X window id.
  EXPECT_EQ(static_cast<uint64_t>(it->id), red->id());

  ASSERT_TRUE(capturer->SelectSource(it->id));
  RecordingCallback callback;
  capturer->Start(&callback);
  ASSERT_EQ(CaptureOnce(*capturer, callback), Result::SUCCESS);
  const DesktopFrame& frame = *callback.last_frame;
  // The frame is the window's own 400x300 content, without decoration, and is red at both corners.
  EXPECT_EQ(frame.size().width(), 400);
  EXPECT_EQ(frame.size().height(), 300);
  EXPECT_EQ(PixelAt(frame, 0, 0), kRed);
  EXPECT_EQ(PixelAt(frame, 399, 299), kRed);
}

TEST_P(X11CaptureTest, WindowCapturerReportsVanishedAndHiddenWindows) {
  auto window = MakeWindow("short-lived", kGreen);
  ASSERT_TRUE(window);
  auto capturer = DesktopCapturer::CreateWindowCapturer(Options());
  ASSERT_TRUE(capturer);
  RecordingCallback callback;
  capturer->Start(&callback);

  // With nothing selected, the capture fails permanently.
  EXPECT_EQ(CaptureOnce(*capturer, callback), Result::ERROR_PERMANENT)
      << "nothing selected";
  EXPECT_FALSE(capturer->SelectSource(0x7ffffff0)) << "no such window";

  ASSERT_TRUE(capturer->SelectSource(
      static_cast<DesktopCapturer::SourceId>(window->id())));
  EXPECT_EQ(CaptureOnce(*capturer, callback), Result::SUCCESS);
  // An unmapped window gives a temporary error with no frame. A destroyed window gives a permanent
  // error, which stays permanent on the next capture.
  window->Unmap();
  EXPECT_EQ(CaptureOnce(*capturer, callback), Result::ERROR_TEMPORARY);
  EXPECT_EQ(callback.last_frame, nullptr);
  window->Destroy();
  EXPECT_EQ(CaptureOnce(*capturer, callback), Result::ERROR_PERMANENT);
  EXPECT_EQ(CaptureOnce(*capturer, callback), Result::ERROR_PERMANENT);
}

// A window of a real toolkit program, found by the title it was given.
TEST_P(X11CaptureTest, WindowCapturerCapturesProgramWindow) {
  // Started as a separate client. A missing program skips the test.
  if (!display_->StartClient({"xclock", "-title", "Clock under test",
                              "-geometry", "200x150+300+200"})) {
    GTEST_SKIP() << "xclock (x11-apps) is not installed";
  }
  auto capturer = DesktopCapturer::CreateWindowCapturer(Options());
  ASSERT_TRUE(capturer);
  DesktopCapturer::SourceId id = 0;
  // Polls the list up to 250 times, 20 ms apart (about 5 s), for the window to appear by its
  // title.
  for (int attempt = 0; attempt < 250 && id == 0; ++attempt) {
    DesktopCapturer::SourceList sources;
    ASSERT_TRUE(capturer->GetSourceList(&sources));
    for (const auto& source : sources) {
      if (source.title == "Clock under test")
        id = source.id;
    }
    if (id == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(id, 0) << "xclock's window never showed up";
  ASSERT_TRUE(capturer->SelectSource(id));
  RecordingCallback callback;
  capturer->Start(&callback);
  ASSERT_EQ(CaptureOnce(*capturer, callback), Result::SUCCESS);
  // The frame matches the -geometry size, 200x150.
  EXPECT_EQ(callback.last_frame->size().width(), 200);
  EXPECT_EQ(callback.last_frame->size().height(), 150);
}

INSTANTIATE_TEST_SUITE_P(Paths,
                         X11CaptureTest,
                         ::testing::ValuesIn(kPaths),
                         [](const auto& path) {
                           return std::string(path.param.name);
                         });

// The lower window is selected before the upper one covers it at the same place. The capture still
// shows red at its middle, (150, 100), and the listing puts the upper window first.
TEST(X11CompositeCaptureTest, CoveredWindowIsCapturedWhole) {
  auto display = VirtualXDisplay::Start(640, 480, /*with_window_manager=*/true);
  ASSERT_TRUE(display);
  setenv("DISPLAY", display->name().c_str(), 1);
  auto below = TestXWindow::Create(display->name(), "below", 50, 50, 300, 200,
                                   kRed, true);
  ASSERT_TRUE(below);
  auto capturer = DesktopCapturer::CreateWindowCapturer(
      DesktopCaptureOptions::CreateDefault());
  ASSERT_TRUE(capturer);
  ASSERT_TRUE(capturer->SelectSource(
      static_cast<DesktopCapturer::SourceId>(below->id())));
  auto above = TestXWindow::Create(display->name(), "above", 50, 50, 300, 200,
                                   kGreen, true);
  ASSERT_TRUE(above);

  RecordingCallback callback;
  capturer->Start(&callback);
  ASSERT_EQ(CaptureOnce(*capturer, callback), Result::SUCCESS);
  EXPECT_EQ(PixelAt(*callback.last_frame, 150, 100), kRed);

  DesktopCapturer::SourceList sources;
  ASSERT_TRUE(capturer->GetSourceList(&sources));
  ASSERT_GE(sources.size(), 2u);
  EXPECT_EQ(sources[0].title, "above") << "listed front to back";
}

// 16-bit pixels take the generic conversion; each channel is scaled up to 8
// bits.
TEST(X11PixelFormatTest, SixteenBitScreenIsConvertedToBgra) {
  auto display = VirtualXDisplay::Start(320, 240, /*with_window_manager=*/false,
                                        /*depth=*/16);
  ASSERT_TRUE(display);
  setenv("DISPLAY", display->name().c_str(), 1);
  auto red = TestXWindow::Create(display->name(), "red", 10, 10, 100, 100, kRed,
                                 false);
  auto green = TestXWindow::Create(display->name(), "green", 150, 10, 100, 100,
                                   kGreen, false);
  ASSERT_TRUE(red && green);
  for (bool use_xshm : {true, false}) {
    DesktopCaptureOptions options = DesktopCaptureOptions::CreateDefault();
    options.set_use_xshm(use_xshm);
    auto capturer = DesktopCapturer::CreateScreenCapturer(options);
    ASSERT_TRUE(capturer);
    RecordingCallback callback;
    capturer->Start(&callback);
    ASSERT_EQ(CaptureOnce(*capturer, callback), Result::SUCCESS);
    // Both the shared-memory and the XGetImage path must give the same pure colours.
    EXPECT_EQ(PixelAt(*callback.last_frame, 50, 50), kRed) << use_xshm;
    EXPECT_EQ(PixelAt(*callback.last_frame, 200, 50), kGreen) << use_xshm;
  }
}

TEST(X11DisplayFailureTest, NoDisplayMakesNoCapturer) {
  // Points DISPLAY at a display number with no server, so no connection opens and neither capturer
  // is made.
  setenv("DISPLAY", ":65000", 1);
  const DesktopCaptureOptions options = DesktopCaptureOptions::CreateDefault();
  EXPECT_FALSE(options.x_display());
  EXPECT_EQ(DesktopCapturer::CreateScreenCapturer(options), nullptr);
  EXPECT_EQ(DesktopCapturer::CreateWindowCapturer(options), nullptr);
}

TEST(X11DisplayFailureTest, LostDisplayGivesPermanentErrors) {
  auto display =
      VirtualXDisplay::Start(320, 240, /*with_window_manager=*/false);
  ASSERT_TRUE(display);
  setenv("DISPLAY", display->name().c_str(), 1);
  auto screen = DesktopCapturer::CreateScreenCapturer(
      DesktopCaptureOptions::CreateDefault());
  auto windows = DesktopCapturer::CreateWindowCapturer(
      DesktopCaptureOptions::CreateDefault());
  ASSERT_TRUE(screen && windows);
  RecordingCallback callback;
  screen->Start(&callback);
  ASSERT_EQ(CaptureOnce(*screen, callback), Result::SUCCESS);

  // After the server stops, every capture fails permanently and listing windows fails.
  display->StopServer();
  EXPECT_EQ(CaptureOnce(*screen, callback), Result::ERROR_PERMANENT);
  EXPECT_EQ(CaptureOnce(*screen, callback), Result::ERROR_PERMANENT);
  DesktopCapturer::SourceList sources;
  EXPECT_FALSE(windows->GetSourceList(&sources));
  // Destroying capturers on a lost connection must not hang or crash either.
  screen.reset();
  windows.reset();
}

// Every source has a connection of its own, opened and set up (shared memory
// images, RandR, Composite) on the thread that makes it and closed on the one
// that ends it. Sources of both kinds are made and ended on several threads at
// once, for a bounded number of rounds; none may fail, nor the process end.
TEST(X11ConcurrentSourcesTest, SourcesOpenAndCloseOnSeveralThreadsAtOnce) {
  auto display =
      VirtualXDisplay::Start(320, 240, /*with_window_manager=*/false);
  ASSERT_TRUE(display);
  setenv("DISPLAY", display->name().c_str(), 1);
  auto window = TestXWindow::Create(display->name(), "churned", 10, 10, 120,
                                    90, kRed, false);
  ASSERT_TRUE(window);
  const auto window_id = static_cast<DesktopCapturer::SourceId>(window->id());

  struct SourceCase {
    const char* name;
    bool is_window;
    bool use_xshm;
    bool use_composite;
  };
  // One row per setup path: screen and window, each with and without shared memory, and the window
  // rows also differ in Composite.
  static constexpr SourceCase kSources[] = {
      {"screen through shared memory", false, true, false},
      {"screen through XGetImage", false, false, false},
      {"window through Composite and shared memory", true, true, true},
      {"window read from the screen", true, false, false},
  };
  // 4 threads of 200 rounds, so at most 800 capturers are made and destroyed.
  constexpr int kThreads = 4;
  constexpr int kRoundsPerThread = 200;
  // Only a bound for a machine far too slow for the rounds.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);

  std::atomic<int> rounds{0};
  std::atomic<int> failures{0};
  auto churn = [&](int thread_index) {
    for (int round = 0; round < kRoundsPerThread &&
                        std::chrono::steady_clock::now() < deadline;
         ++round) {
      // Threads start at different rows and move on one row per round, so in the same round the
      // four threads use four different rows. For example, thread 1 in round 2 uses row 3, the
      // window read from the screen.
      const SourceCase& source =
          kSources[(thread_index + round) % std::size(kSources)];
      DesktopCaptureOptions options = DesktopCaptureOptions::CreateDefault();
      options.set_use_xshm(source.use_xshm);
      options.set_use_composite(source.use_composite);
      auto capturer = source.is_window
                          ? DesktopCapturer::CreateWindowCapturer(options)
                          : DesktopCapturer::CreateScreenCapturer(options);
      RecordingCallback callback;
      // A failed creation or selection leaves last_result at ERROR_TEMPORARY, so it counts as a
      // failure below.
      if (capturer && (!source.is_window || capturer->SelectSource(window_id))) {
        capturer->Start(&callback);
        capturer->CaptureFrame();
      }
      if (callback.last_result != Result::SUCCESS) {
        ADD_FAILURE() << source.name << ", thread " << thread_index
                      << ", round " << round;
        ++failures;
      }
      // Counts finished rounds, since the deadline may end threads early.
      ++rounds;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back(churn, i);
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
  // At least one round must have run.
  EXPECT_GT(rounds.load(), 0);
}

}  // namespace
}  // namespace webrtc
