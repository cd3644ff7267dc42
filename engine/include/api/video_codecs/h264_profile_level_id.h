#pragma once

#include <optional>
#include <string>

#include "api/video_codecs/sdp_video_format.h"

namespace webrtc {

enum class H264Profile {
  kProfileConstrainedBaseline,
  kProfileBaseline,
  kProfileMain,
  kProfileConstrainedHigh,
  kProfileHigh,
  kProfilePredictiveHigh444,
};

// level_idc values; 1b is 0 (RFC 6184 section 8.1).
enum class H264Level {
  kLevel1_b = 0,
  kLevel1 = 10,
  kLevel1_1 = 11,
  kLevel1_2 = 12,
  kLevel1_3 = 13,
  kLevel2 = 20,
  kLevel2_1 = 21,
  kLevel2_2 = 22,
  kLevel3 = 30,
  kLevel3_1 = 31,
  kLevel3_2 = 32,
  kLevel4 = 40,
  kLevel4_1 = 41,
  kLevel4_2 = 42,
  kLevel5 = 50,
  kLevel5_1 = 51,
  kLevel5_2 = 52
};

struct H264ProfileLevelId {
  constexpr H264ProfileLevelId(H264Profile p, H264Level l) : profile(p), level(l) {}
  bool operator==(const H264ProfileLevelId&) const = default;
  H264Profile profile;
  H264Level level;
};

// Parses a 6-hex-digit profile-level-id ("42e01f"); nullopt when malformed or unknown.
std::optional<H264ProfileLevelId> ParseH264ProfileLevelId(const char* str);
// From fmtp parameters: a missing profile-level-id is constrained baseline level 3.1.
std::optional<H264ProfileLevelId> ParseSdpForH264ProfileLevelId(const CodecParameterMap& params);
// "42e01f" style text; nullopt for a combination that has no text.
std::optional<std::string> H264ProfileLevelIdToString(const H264ProfileLevelId& profile_level_id);

}  // namespace webrtc
