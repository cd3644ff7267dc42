/*
 * Checks trial lookup over a string of alternating name and group fields, each ending in a slash:
 * only a whole name matches, a name with no closing group finds nothing, and a null string clears
 * every trial.
 */
#include "system_wrappers/field_trial.h"

#include <gtest/gtest.h>

namespace webrtc::field_trial {
namespace {

TEST(FieldTrialTest, FindsGroupsByName) {
  static const char kTrials[] = "WebRTC-FrameDropper/Disabled/WebRTC-Other/Enabled-42/";
  InitFieldTrialsFromString(kTrials);
  EXPECT_EQ(FindFullName("WebRTC-FrameDropper"), "Disabled");
  EXPECT_TRUE(IsDisabled("WebRTC-FrameDropper"));
  EXPECT_TRUE(IsEnabled("WebRTC-Other"));
  EXPECT_EQ(FindFullName("WebRTC-Missing"), "");
  // A prefix of a trial name finds nothing.
  EXPECT_EQ(FindFullName("WebRTC"), "");
}

TEST(FieldTrialTest, MalformedTextMatchesNothingPastTheFault) {
  static const char kTrials[] = "A/1/B";
  InitFieldTrialsFromString(kTrials);
  EXPECT_EQ(FindFullName("A"), "1");
  EXPECT_EQ(FindFullName("B"), "");
  InitFieldTrialsFromString(nullptr);
  EXPECT_EQ(FindFullName("A"), "");
}

}  // namespace
}  // namespace webrtc::field_trial
