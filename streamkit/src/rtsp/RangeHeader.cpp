/*
 * Parses and builds RTSP Range header values. parseRangeHeader splits the first specifier into
 * unit, start and end, then checks the times according to the unit. npt times are converted to
 * seconds through parseNptTime and parseSeconds, while clock and smpte times are only checked for
 * shape and kept as written. The format helpers build the Range text of a PLAY request and turn a
 * parsed RangeHeader back into text.
 */
#include "rtsp/RangeHeader.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "rtsp/HeaderText.h"

namespace streamkit::rtsp {

namespace {

// Empty text does not count as digits, so an empty integer part such as in ".5" is rejected.
bool isDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// 1*DIGIT [ "." *DIGIT ]
std::optional<double> parseSeconds(std::string_view text) {
  // Without a dot, substr(0, npos) takes the whole text as the integer part; signs and exponents
  // fail the digit checks before from_chars sees them.
  const size_t dot = text.find('.');
  if (!isDigits(text.substr(0, dot))) return std::nullopt;
  if (dot != std::string_view::npos && dot + 1 < text.size() && !isDigits(text.substr(dot + 1)))
    return std::nullopt;
  double value = 0;
  // Only text that passed the digit checks reaches from_chars, which must consume every byte and
  // give a finite value.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

bool isUtcTime(std::string_view text) {
  // utc-date "T" utc-time "Z": 8 digits, "T", 6 digits, optional fraction, "Z".
  if (text.size() < 16 || text.size() > 40 || text[8] != 'T' || text.back() != 'Z') return false;
  if (!isDigits(text.substr(0, 8)) || !isDigits(text.substr(9, 6))) return false;
  // The fraction is whatever lies between the six time digits and the final Z: for
  // 19961108T142300.25Z it is ".25", and for a 16-character time it is empty.
  const std::string_view fraction = text.substr(15, text.size() - 16);
  return fraction.empty() ||
         (fraction[0] == '.' && (fraction.size() == 1 || isDigits(fraction.substr(1))));
}

// Accepts any non-empty run of digits, colons and dots; the field layout in the comment is not
// enforced.
bool isSmpteTime(std::string_view text) {
  // hh:mm:ss[:frames[.subframes]]
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || c == ':' || c == '.')) return false;
  }
  return !text.empty();
}

}  // namespace

// Example: "1:02:03.5" gives hours 1, minutes 2 and seconds 3.5, so 3600 + 120 + 3.5 = 3723.5.
// Text with exactly one colon is rejected, as are minutes longer than two digits or above 59, and
// seconds of 60 or more.
std::optional<double> parseNptTime(std::string_view text) {
  if (text == "now") return 0.0;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return parseSeconds(text);
  const size_t second = text.find(':', colon + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto hours =
      isDigits(text.substr(0, colon)) ? parseDecimal(text.substr(0, colon), 1000000) : std::nullopt;
  const std::string_view minutesText = text.substr(colon + 1, second - colon - 1);
  const auto minutes = minutesText.size() <= 2 && isDigits(minutesText)
                           ? parseDecimal(minutesText, 59)
                           : std::nullopt;
  const auto seconds = parseSeconds(text.substr(second + 1));
  if (!hours || !minutes || !seconds || *seconds >= 60) return std::nullopt;
  return static_cast<double>(*hours) * 3600 + static_cast<double>(*minutes) * 60 + *seconds;
}

std::optional<RangeHeader> parseRangeHeader(std::string_view text) {
  if (text.size() > kMaxRangeText) return std::nullopt;
  std::string_view rest = text;
  // Everything after the first ';' is dropped before the unit is looked for.
  std::string_view specifier = trim(nextToken(rest, ';'));  // ";time=" is of no use to a player
  const size_t equals = specifier.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  RangeHeader range;
  range.unit = trim(specifier.substr(0, equals));
  const std::string_view times = trim(specifier.substr(equals + 1));
  const size_t dash = times.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  range.start = trim(times.substr(0, dash));
  range.end = trim(times.substr(dash + 1));

  if (range.unit == "npt") {
    // "npt=-" has no time on either side and is rejected, while "npt=-20" with an open start is
    // accepted.
    if (range.start.empty() && range.end.empty()) return std::nullopt;
    if (!range.start.empty() && !(range.startSeconds = parseNptTime(range.start)))
      return std::nullopt;
    if (!range.end.empty() && !(range.endSeconds = parseNptTime(range.end))) return std::nullopt;
  } else if (range.unit == "clock") {
    // Clock ranges need a start; only the end may be open.
    if (!isUtcTime(range.start) || (!range.end.empty() && !isUtcTime(range.end)))
      return std::nullopt;
  } else if (range.unit.starts_with("smpte")) {
    if (!isSmpteTime(range.start) || (!range.end.empty() && !isSmpteTime(range.end)))
      return std::nullopt;
  } else {
    // Any other unit fails the whole parse.
    return std::nullopt;
  }
  return range;
}

// Rebuilds from the text as written, so startSeconds and endSeconds play no part and a parsed
// range formats back unchanged apart from trimmed spaces.
std::string formatRangeHeader(const RangeHeader& range) {
  return range.unit + "=" + range.start + "-" + range.end;
}

std::string formatNptRange(double start, double end) {
  char text[768];  // room for any double in %.3f
  if (end < 0) {
    std::snprintf(text, sizeof text, "npt=%.3f-", start < 0 ? 0.0 : start);
  } else {
    // Negative starts are sent as 0: start -3 and end 20 give "npt=0.000-20.000".
    std::snprintf(text, sizeof text, "npt=%.3f-%.3f", start < 0 ? 0.0 : start, end);
  }
  return text;
}

// The times are copied without any check of their form.
std::string formatClockRange(std::string_view start, std::string_view end) {
  std::string text = "clock=";
  text += start;
  text += '-';
  text += end;
  return text;
}

}  // namespace streamkit::rtsp
