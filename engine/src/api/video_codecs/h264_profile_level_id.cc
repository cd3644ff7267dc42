/*
 * Converts between H.264 profile-level-id strings and profile/level pairs. Parsing reads six hex
 * digits as three bytes and picks the table entry whose profile_idc and constraint-bit pattern
 * match. It then validates the level, with level 1b handled as a special case. The SDP variant
 * supplies a default when the parameter is absent. Formatting writes fixed profile and constraint
 * digits followed by the level as two hex digits.
 */
#include "api/video_codecs/h264_profile_level_id.h"

#include <cstdio>
#include <cstring>

namespace webrtc {
namespace {

// RFC 6184 section 8.1: profile-level-id is profile_idc, profile-iop (the constraint_set
// flags) and level_idc. A profile is recognised from profile_idc and a pattern over the
// profile-iop bits ('x' = either).
struct ProfilePattern {
  uint8_t profile_idc;
  const char* iop_pattern;  // most significant bit first
  H264Profile profile;
};

// An 'x' accepts either bit, and every other position must match exactly. For example, 42e0
// matches the first row: 0xe0 is 11100000, its second bit is 1 and its low four bits are 0, so it
// is constrained baseline.
constexpr ProfilePattern kProfilePatterns[] = {
    {0x42, "x1xx0000", H264Profile::kProfileConstrainedBaseline},
    {0x4D, "1xxx0000", H264Profile::kProfileConstrainedBaseline},
    {0x58, "11xx0000", H264Profile::kProfileConstrainedBaseline},
    {0x42, "x0xx0000", H264Profile::kProfileBaseline},
    {0x58, "10xx0000", H264Profile::kProfileBaseline},
    {0x4D, "0x0x0000", H264Profile::kProfileMain},
    {0x64, "00000000", H264Profile::kProfileHigh},
    {0x64, "00001100", H264Profile::kProfileConstrainedHigh},
    {0xF4, "00000000", H264Profile::kProfilePredictiveHigh444},
};

// Reads the pattern from the most significant bit, so pattern[0] tests bit 7 of the value; the
// pattern must have at least eight characters.
bool MatchesPattern(const char* pattern, uint8_t value) {
  for (int bit = 0; bit < 8; ++bit) {
    const bool set = (value >> (7 - bit)) & 1;
    if (pattern[bit] == 'x') continue;
    if ((pattern[bit] == '1') != set) return false;
  }
  return true;
}

bool IsKnownLevel(int level) {
  switch (level) {
    case 10: case 11: case 12: case 13: case 20: case 21: case 22: case 30: case 31:
    case 32: case 40: case 41: case 42: case 50: case 51: case 52:
      return true;
    default:
      return false;
  }
}

// Returns -1 for any non-hex character so the caller can reject the whole string; upper- and
// lower-case digits are both accepted.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The fourth bit from the top of profile-iop, tested below to detect level 1b.
constexpr uint8_t kConstraintSet3Flag = 0x10;

}  // namespace

// Rejects null, any length other than six and any non-hex digit. Example: "42e01f" gives the bytes
// 0x42, 0xe0 and 0x1f, which match constrained baseline, and 0x1f is 31, a known level.
std::optional<H264ProfileLevelId> ParseH264ProfileLevelId(const char* str) {
  if (str == nullptr || std::strlen(str) != 6) return std::nullopt;
  uint8_t bytes[3];
  for (int i = 0; i < 3; ++i) {
    const int high = HexValue(str[2 * i]);
    const int low = HexValue(str[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(high * 16 + low);
  }
  const uint8_t profile_idc = bytes[0];
  const uint8_t profile_iop = bytes[1];
  const uint8_t level_idc = bytes[2];

  std::optional<H264Profile> profile;
  for (const ProfilePattern& pattern : kProfilePatterns) {
    if (pattern.profile_idc == profile_idc && MatchesPattern(pattern.iop_pattern, profile_iop)) {
      profile = pattern.profile;
      break;
    }
  }
  // An unrecognised profile fails the whole parse, even when the level is valid.
  if (!profile) return std::nullopt;

  // Level 1b is level_idc 11 with constraint_set3 in the baseline and main profiles.
  if (level_idc == 11 && (profile_iop & kConstraintSet3Flag) &&
      (*profile == H264Profile::kProfileConstrainedBaseline ||
       *profile == H264Profile::kProfileBaseline || *profile == H264Profile::kProfileMain)) {
    return H264ProfileLevelId(*profile, H264Level::kLevel1_b);
  }
  // Any level_idc outside the known list, such as 14, is rejected; otherwise its numeric value is
  // cast directly to the level enumerator.
  if (!IsKnownLevel(level_idc)) return std::nullopt;
  return H264ProfileLevelId(*profile, static_cast<H264Level>(level_idc));
}

// A missing profile-level-id means constrained baseline at level 3.1, but a present and malformed
// one yields nullopt rather than that default.
std::optional<H264ProfileLevelId> ParseSdpForH264ProfileLevelId(const CodecParameterMap& params) {
  const auto it = params.find("profile-level-id");
  if (it == params.end()) {
    return H264ProfileLevelId(H264Profile::kProfileConstrainedBaseline, H264Level::kLevel3_1);
  }
  return ParseH264ProfileLevelId(it->second.c_str());
}

std::optional<std::string> H264ProfileLevelIdToString(const H264ProfileLevelId& profile_level_id) {
  // Level 1b has no level byte of its own, so fixed strings are used that set constraint_set3 with
  // a level byte of 0b (11). Other profiles have no 1b form and give nullopt.
  if (profile_level_id.level == H264Level::kLevel1_b) {
    switch (profile_level_id.profile) {
      case H264Profile::kProfileConstrainedBaseline:
        return std::string("42f00b");
      case H264Profile::kProfileBaseline:
        return std::string("42100b");
      case H264Profile::kProfileMain:
        return std::string("4d100b");
      default:
        return std::nullopt;
    }
  }
  const char* profile_idc_iop = nullptr;
  switch (profile_level_id.profile) {
    case H264Profile::kProfileConstrainedBaseline:
      profile_idc_iop = "42e0";
      break;
    case H264Profile::kProfileBaseline:
      profile_idc_iop = "4200";
      break;
    case H264Profile::kProfileMain:
      profile_idc_iop = "4d00";
      break;
    case H264Profile::kProfileConstrainedHigh:
      profile_idc_iop = "640c";
      break;
    case H264Profile::kProfileHigh:
      profile_idc_iop = "6400";
      break;
    case H264Profile::kProfilePredictiveHigh444:
      profile_idc_iop = "f400";
      break;
  }
  // The level's numeric value becomes the last two hex digits: a level stored as 31 gives 1f, so
  // constrained baseline prints 42e01f, which parses back to the same pair.
  char text[16];
  std::snprintf(text, sizeof(text), "%s%02x", profile_idc_iop,
                static_cast<unsigned>(profile_level_id.level) & 0xFFu);
  return std::string(text);
}

}  // namespace webrtc
