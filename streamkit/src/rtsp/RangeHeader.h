#pragma once

// The Range header, RFC 2326 section 12.29 and 3.6/3.7:
//
//   Range      = "Range" ":" 1#ranges-specifier [ ";" "time" "=" utc-time ]
//   npt-range  = "npt" "=" ( npt-time "-" [ npt-time ] ) | ( "-" npt-time )
//   npt-time   = "now" | 1*DIGIT [ "." *DIGIT ] | npt-hh ":" npt-mm ":" npt-ss [ "." *DIGIT ]
//   utc-range  = "clock" "=" utc-time "-" [ utc-time ]     (e.g. 19961108T142300.25Z)
//   smpte-range = smpte-type "=" smpte-time "-" [ smpte-time ]
#include <optional>
#include <string>
#include <string_view>

namespace streamkit::rtsp {

inline constexpr size_t kMaxRangeText = 256;

struct RangeHeader {
  std::string unit;   // "npt", "clock", "smpte", "smpte-30-drop" ...
  std::string start;  // as written; empty when open
  std::string end;    // as written; empty when open
  // npt only: the times in seconds ("now" is 0); absent when the side is open.
  std::optional<double> startSeconds;
  std::optional<double> endSeconds;
  bool operator==(const RangeHeader&) const = default;
};

std::optional<RangeHeader> parseRangeHeader(std::string_view text);
std::string formatRangeHeader(const RangeHeader& range);

// The Range of a PLAY request: "npt=12.500-" or "npt=12.500-20.000" (an end below 0 is open).
std::string formatNptRange(double start, double end);
// "clock=<start>-[<end>]" with the times as given.
std::string formatClockRange(std::string_view start, std::string_view end);

// One npt-time in seconds, or nothing when it is malformed.
std::optional<double> parseNptTime(std::string_view text);

}  // namespace streamkit::rtsp
