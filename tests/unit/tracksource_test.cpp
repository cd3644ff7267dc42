/*
 * Tests a TrackSource wrapped around a fake desktop capturer: a new source reports live state and
 * the width given in its options, a capturer whose Create fails gives no source, and a sink
 * receives frames until the last reference releases the capturer. TestCapturer reaches the shared
 * counters through a global that the fixture points at its own member in SetUp and clears in
 * TearDown, so each capturer built inside a test counts into that test's counters.
 */
#include "TrackSource.h"

#include <chrono>
#include <thread>

#include "fake_desktop_capture.h"
#include "gtest/gtest.h"

namespace {

using testing_support::FakeDesktopCapturer;
using testing_support::FakePlatformCapturer;
using testing_support::FrameCollector;
using Options = std::map<std::string, std::string>;

// Read when each TestCapturer is constructed; it is null outside a running test.
FakePlatformCapturer::Counters* g_counters = nullptr;

// A capturer type with the static Create that TrackSource expects; "fail" in the URL makes
// Create fail.
class TestCapturer : public FakeDesktopCapturer {
 public:
  explicit TestCapturer(const Options& opts)
      : FakeDesktopCapturer(opts, std::make_unique<FakePlatformCapturer>(
                                      FakePlatformCapturer::Script{}, g_counters)) {}
  // Stops capture while the derived object is still whole; the last test depends on this when it
  // checks that no capture follows the release.
  ~TestCapturer() override { Stop(); }

  static std::unique_ptr<TestCapturer> Create(const std::string& url, const Options& opts) {
    if (url == "fail") return nullptr;
    auto capturer = std::make_unique<TestCapturer>(opts);
    // A capturer that cannot start is dropped here, so both ways of failing give null to
    // TrackSource.
    if (!capturer->Start()) return nullptr;
    return capturer;
  }
};

class TrackSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { g_counters = &m_counters; }
  void TearDown() override { g_counters = nullptr; }

  FakePlatformCapturer::Counters m_counters;
};

TEST_F(TrackSourceTest, ReportsLiveStateAndConfiguredSize) {
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> plain =
      TrackSource<TestCapturer>::Create("screen://", {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->state(), webrtc::MediaSourceInterface::kLive);
  EXPECT_FALSE(plain->remote());
  EXPECT_FALSE(plain->is_screencast());
  // Starting both fields at -1 shows that GetStats writes them; a size with no option reads back
  // as 0.
  webrtc::VideoTrackSourceInterface::Stats stats{-1, -1};
  EXPECT_TRUE(plain->GetStats(&stats));
  EXPECT_EQ(stats.input_width, 0);
  EXPECT_EQ(stats.input_height, 0);

  auto sized = TrackSource<TestCapturer>::Create("screen://", {{"width", "640"}});
  ASSERT_TRUE(sized);
  EXPECT_TRUE(sized->GetStats(&stats));
  EXPECT_EQ(stats.input_width, 640);
  EXPECT_EQ(stats.input_height, 0);
}

TEST_F(TrackSourceTest, FailedCapturerGivesNoSource) {
  EXPECT_EQ(TrackSource<TestCapturer>::Create("fail", {}), nullptr);
}

TEST_F(TrackSourceTest, SinksReachTheCapturerAndLastReleaseStopsIt) {
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source =
      TrackSource<TestCapturer>::Create("screen://", {});
  ASSERT_TRUE(source);
  FrameCollector sink;
  source->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  ASSERT_TRUE(sink.waitForFrames(3));
  source->RemoveSink(&sink);

  // Dropping the only reference destroys the source and its capturer; the capture count is then
  // sampled twice, 20 ms apart, to show that no capture runs afterwards.
  source = nullptr;
  EXPECT_TRUE(m_counters.destroyed);
  const int captures = m_counters.captures;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(m_counters.captures, captures) << "the capture thread was joined";
}

}  // namespace
