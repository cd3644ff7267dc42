/*
 * Renders arbitrary bytes as printable ASCII for logs: newline, carriage return, tab and backslash
 * get two-character escapes, bytes 0x20 to 0x7e are kept, and all others become \x with two
 * lowercase hex digits.
 */
#include "LogText.h"

namespace {

// The two-character escape of a byte that has one, else nullptr.
const char* shortEscape(char c) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\\':
      return "\\\\";
    default:
      return nullptr;
  }
}

}  // namespace

std::string escapeForLog(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (const char* escape = shortEscape(c)) {
      text += escape;
    } else if (byte >= 0x20 && byte < 0x7f) {
      text += c;
    } else {
      // Byte 0xc3 becomes \xc3.
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0x0f];
    }
  }
  return text;
}
