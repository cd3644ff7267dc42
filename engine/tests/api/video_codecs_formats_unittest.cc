/*
 * Tests SdpVideoFormat's text form and its codec matching, H.264 profile-level-id parsing and
 * printing, bitrate allocation sums and text, DataRate rounding to kbps, and how VideoFrameType
 * prints. The cases are independent and share no state.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "api/video/video_bitrate_allocation.h"
#include "api/video/video_frame_type.h"
#include "api/video_codecs/h264_profile_level_id.h"
#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_encoder.h"

namespace webrtc {
namespace {

TEST(SdpVideoFormatTest, ToStringListsParametersInOrder) {
  // Parameters print sorted by key, not in the order given: level-asymmetry-allowed, then
  // packetization-mode, then profile-level-id.
  EXPECT_EQ(SdpVideoFormat("H264").ToString(), "Codec name: H264, parameters: { }");
  EXPECT_EQ(SdpVideoFormat("H264", {{"profile-level-id", "42e01f"},
                                    {"packetization-mode", "1"},
                                    {"level-asymmetry-allowed", "1"}})
                .ToString(),
            "Codec name: H264, parameters: { level-asymmetry-allowed=1 packetization-mode=1 "
            "profile-level-id=42e01f }");
}

TEST(SdpVideoFormatTest, SameCodecRules) {
  // Codec names compare without regard to case, so "H264" and "h264" match.
  const SdpVideoFormat name_only("H264");
  // A missing profile is constrained baseline, a missing packetization-mode is 0.
  EXPECT_TRUE(name_only.IsSameCodec(SdpVideoFormat("h264", {{"profile-level-id", "42e01f"}})));
  EXPECT_FALSE(name_only.IsSameCodec(
      SdpVideoFormat("H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}})));
  // An explicit Baseline profile differs from the Constrained Baseline that a missing
  // profile-level-id stands for.
  EXPECT_FALSE(name_only.IsSameCodec(SdpVideoFormat("H264", {{"profile-level-id", "42001f"}})));
  // The level does not matter.
  EXPECT_TRUE(SdpVideoFormat("H264", {{"profile-level-id", "42e01f"}})
                  .IsSameCodec(SdpVideoFormat("H264", {{"profile-level-id", "42e034"}})));
  // For VP9 a missing profile-id matches "0" but not "2". For VP8, unknown parameters do not
  // affect IsSameCodec, but operator== compares the parameters as well.
  EXPECT_TRUE(SdpVideoFormat("VP9").IsSameCodec(SdpVideoFormat("VP9", {{"profile-id", "0"}})));
  EXPECT_FALSE(SdpVideoFormat("VP9").IsSameCodec(SdpVideoFormat("VP9", {{"profile-id", "2"}})));
  EXPECT_TRUE(SdpVideoFormat("vp8").IsSameCodec(SdpVideoFormat("VP8", {{"x", "y"}})));
  EXPECT_FALSE(SdpVideoFormat("VP8") == SdpVideoFormat("VP8", {{"x", "y"}}));
}

TEST(H264ProfileLevelIdTest, ParseAndPrint) {
  struct Case {
    const char* text;
    std::optional<H264Profile> profile;
    H264Level level;
  };
  // For rows whose profile is nullopt, parsing must fail and the level field is not checked. The
  // failing rows include a five-digit string and non-hex characters.
  const Case cases[] = {
      {"42e01f", H264Profile::kProfileConstrainedBaseline, H264Level::kLevel3_1},
      {"42001f", H264Profile::kProfileBaseline, H264Level::kLevel3_1},
      {"4d001f", H264Profile::kProfileMain, H264Level::kLevel3_1},
      {"640c1f", H264Profile::kProfileConstrainedHigh, H264Level::kLevel3_1},
      {"f4001f", H264Profile::kProfilePredictiveHigh444, H264Level::kLevel3_1},
      {"42f00b", H264Profile::kProfileConstrainedBaseline, H264Level::kLevel1_b},
      {"42c01f", H264Profile::kProfileConstrainedBaseline, H264Level::kLevel3_1},
      {"42e0ff", std::nullopt, H264Level::kLevel1},
      {"42e01", std::nullopt, H264Level::kLevel1},
      {"zze01f", std::nullopt, H264Level::kLevel1},
      {"ff001f", std::nullopt, H264Level::kLevel1},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseH264ProfileLevelId(c.text);
    // Asserting on has_value first means *c.profile is only read when a profile is expected.
    ASSERT_EQ(parsed.has_value(), c.profile.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->profile, *c.profile) << c.text;
    EXPECT_EQ(parsed->level, c.level) << c.text;
  }
  EXPECT_EQ(H264ProfileLevelIdToString({H264Profile::kProfileConstrainedBaseline,
                                        H264Level::kLevel3_1}),
            "42e01f");
  // Not every profile and level pair has a string form: High with level 1b gives nullopt.
  EXPECT_EQ(H264ProfileLevelIdToString({H264Profile::kProfileHigh, H264Level::kLevel1_b}),
            std::nullopt);
}

TEST(VideoBitrateAllocationTest, SumsAndText) {
  VideoBitrateAllocation allocation;
  EXPECT_EQ(allocation.ToString(), "VideoBitrateAllocation [ [] ]");
  // The arguments are spatial index, temporal index and bits per second. Index 5 is refused,
  // returns false and adds nothing, so the sum stays 300000 + 200000 + 700000 = 1200000.
  EXPECT_TRUE(allocation.SetBitrate(0, 0, 300000));
  EXPECT_TRUE(allocation.SetBitrate(0, 1, 200000));
  EXPECT_TRUE(allocation.SetBitrate(1, 0, 700000));
  EXPECT_FALSE(allocation.SetBitrate(5, 0, 1));
  EXPECT_EQ(allocation.get_sum_bps(), 1200000u);
  EXPECT_EQ(allocation.get_sum_kbps(), 1200u);
  // The text groups the rates per spatial layer, with one bracket list for each.
  EXPECT_EQ(allocation.ToString(), "VideoBitrateAllocation [ [300000, 200000], [700000] ]");
  // The bandwidth is taken from the allocation's sum, which is 1200 kbps.
  const VideoEncoder::RateControlParameters rates(allocation, 30.0);
  EXPECT_EQ(rates.bandwidth_allocation.kbps(), 1200);
  // 1500 bps is 1.5 kbps, and the conversion rounds it to 2.
  EXPECT_EQ(DataRate::BitsPerSec(1500).kbps(), 2);  // a half rounds up
}

TEST(VideoFrameTypeTest, LogsAsItsNumber) {
  std::ostringstream out;
  // The stream operator prints the enum's number, not a name: key is 3 and delta is 4.
  out << VideoFrameType::kVideoFrameKey << " " << VideoFrameType::kVideoFrameDelta;
  EXPECT_EQ(out.str(), "3 4");
}

}  // namespace
}  // namespace webrtc
