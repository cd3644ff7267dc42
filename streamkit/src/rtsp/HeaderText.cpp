/*
 * ASCII-only helpers for header text: trimming, case-free comparison, strict decimal reading and
 * splitting at a separator. trim and nextToken return views into the caller's text instead of
 * copies.
 */
#include "rtsp/HeaderText.h"

#include <charconv>

namespace streamkit::rtsp {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// CR and LF count as blanks, so trim also strips line ends.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::optional<uint64_t> parseDecimal(std::string_view text, uint64_t max) {
  // Twenty digits are enough for any uint64_t, so longer text is refused outright. from_chars
  // takes no sign or leading blank, and the end check rejects "12a". An overflowing number reports
  // an error.
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::string_view nextToken(std::string_view& text, char separator) {
  const size_t at = text.find(separator);
  const std::string_view token = text.substr(0, at);
  // With ',' as separator, "a,b" returns "a" and leaves "b". "a," leaves `text` empty, the same as
  // having no separator.
  text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
  return token;
}

}  // namespace streamkit::rtsp
