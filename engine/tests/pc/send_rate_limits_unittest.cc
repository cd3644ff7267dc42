// The frame-rate cap and the key-frame request coalescing of a shared encoder,
// driven by a clock the tests control.
#include "pc/send/send_rate_limits.h"

#include <gtest/gtest.h>

namespace webrtc::internal {
namespace {

// Frames passed by a 60 fps limiter over one second of a source running at
// `source_fps`, with each capture time moved by `jitter_us` alternately early
// and late.
int PassedInOneSecond(int source_fps, int64_t jitter_us) {
  FrameRateLimiter limiter(60);
  int passed = 0;
  for (int i = 0; i < source_fps; ++i) {
    const int64_t ideal = int64_t{i} * 1'000'000 / source_fps;
    const int64_t jitter = (i % 2 == 0) ? jitter_us : -jitter_us;
    if (limiter.ShouldPass(1'000'000 + ideal + jitter))
      ++passed;
  }
  return passed;
}

TEST(FrameRateLimiterTest, CapsFastSourcesAndKeepsSlowerOnesWhole) {
  struct Case {
    int source_fps;
    int64_t jitter_us;
    int min_passed;
    int max_passed;
  } cases[] = {
      {1000, 0, 59, 61},  // an unpaced screen
      {744, 300, 59, 61},
      {120, 0, 59, 61},
      {60, 0, 60, 60},    // exactly at the limit: nothing lost
      {60, 3000, 60, 60}, // ... nor with a few ms of jitter
      {30, 5000, 30, 30},
      {5, 0, 5, 5},
  };
  for (const Case& c : cases) {
    const int passed = PassedInOneSecond(c.source_fps, c.jitter_us);
    EXPECT_GE(passed, c.min_passed) << c.source_fps << " fps";
    EXPECT_LE(passed, c.max_passed) << c.source_fps << " fps";
  }
}

TEST(FrameRateLimiterTest, FollowsTheSourceAfterAPauseAndCanBeLifted) {
  FrameRateLimiter limiter(60);
  EXPECT_TRUE(limiter.ShouldPass(0));
  EXPECT_FALSE(limiter.ShouldPass(1000));
  // Ten seconds of nothing, then a frame: it passes, and the next slot is one
  // interval after it, not a burst of missed slots.
  EXPECT_TRUE(limiter.ShouldPass(10'000'000));
  EXPECT_FALSE(limiter.ShouldPass(10'001'000));
  EXPECT_FALSE(limiter.ShouldPass(10'005'000));
  EXPECT_TRUE(limiter.ShouldPass(10'016'667));
  limiter.SetMaxFramerate(0);
  for (int64_t t = 0; t < 10; ++t)
    EXPECT_TRUE(limiter.ShouldPass(20'000'000 + t));
}

TEST(InputFramerateEstimatorTest, MeasuresOverOneSecond) {
  InputFramerateEstimator estimator;
  int64_t t = 0;
  for (int i = 0; i < 10; ++i, t += 33'333)
    estimator.Add(t);
  EXPECT_EQ(estimator.Rate(t), 0) << "less than a second seen";
  for (int i = 0; i < 60; ++i, t += 33'333)
    estimator.Add(t);
  EXPECT_NEAR(estimator.Rate(t), 30, 1);
  for (int i = 0; i < 120; ++i, t += 16'667)
    estimator.Add(t);
  EXPECT_NEAR(estimator.Rate(t), 60, 1);
}

TEST(KeyFrameRequestLimiterTest, ManyRequestsWithinHalfASecondForceOneKeyFrame) {
  KeyFrameRequestLimiter limiter;
  int64_t now = 1000;
  EXPECT_FALSE(limiter.TakeKeyFrame(now)) << "nothing asked yet";
  limiter.Request();
  EXPECT_TRUE(limiter.TakeKeyFrame(now));
  // Ten viewers join, or send PLIs, over the next 300 ms, one frame every
  // 33 ms: no key frame until 500 ms after the first, then exactly one.
  int forced = 0;
  int64_t first_after = -1;
  for (int frame = 1; frame <= 30; ++frame) {
    now = 1000 + frame * 33;
    if (frame <= 10)
      limiter.Request();
    if (limiter.TakeKeyFrame(now)) {
      ++forced;
      if (first_after < 0)
        first_after = now - 1000;
    }
  }
  EXPECT_EQ(forced, 1);
  EXPECT_GE(first_after, 500);
  EXPECT_LT(first_after, 500 + 33) << "the waiting viewers are served on the "
                                      "first frame the interval allows";
  EXPECT_FALSE(limiter.pending());
}

TEST(KeyFrameRequestLimiterTest, NaturalKeyFramesServeAndFailuresRetry) {
  KeyFrameRequestLimiter limiter;
  limiter.Request();
  limiter.OnKeyFrameEncoded();
  EXPECT_FALSE(limiter.TakeKeyFrame(0)) << "served by the encoder's own";

  limiter.Request();
  ASSERT_TRUE(limiter.TakeKeyFrame(0));
  limiter.KeyFrameFailed();
  EXPECT_TRUE(limiter.TakeKeyFrame(33)) << "a failed key frame is retried at "
                                           "once, not half a second later";
  limiter.Request();
  EXPECT_FALSE(limiter.TakeKeyFrame(100));
  EXPECT_TRUE(limiter.TakeKeyFrame(533));
}

}  // namespace
}  // namespace webrtc::internal
