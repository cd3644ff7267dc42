#pragma once

// Small text helpers shared by the RTSP header parsers. All of them work on views of the
// caller's text and never allocate.
#include <cstdint>
#include <optional>
#include <string_view>

namespace streamkit::rtsp {

std::string_view trim(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
bool startsWithIgnoreCase(std::string_view text, std::string_view prefix);

// Reads a whole decimal number no larger than `max`; nothing else may follow.
std::optional<uint64_t> parseDecimal(std::string_view text, uint64_t max);

// Splits `text` at the first `separator`: returns the part before it and leaves the rest (after
// the separator) in `text`. With no separator the whole text is returned and `text` is emptied.
std::string_view nextToken(std::string_view& text, char separator);

}  // namespace streamkit::rtsp
