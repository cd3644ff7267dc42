#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rtc {

// Base64 (RFC 4648 section 4) with the decoding modes the SDP and JSON parsers need.
class Base64 {
 public:
  enum DecodeOption {
    // Which characters are allowed: only the alphabet, also whitespace, or anything
    // (unknown characters skipped).
    DO_PARSE_STRICT = 1,
    DO_PARSE_WHITE = 2,
    DO_PARSE_ANY = 3,
    DO_PARSE_MASK = 3,
    // Whether the last quantum must be padded with '='.
    DO_PAD_YES = 4,
    DO_PAD_ANY = 8,
    DO_PAD_NO = 12,
    DO_PAD_MASK = 12,
    // Whether the whole input must be consumed, or decoding may stop at the first character
    // it cannot use.
    DO_TERM_BUFFER = 16,
    DO_TERM_CHAR = 32,
    DO_TERM_ANY = 48,
    DO_TERM_MASK = 48,
    DO_STRICT = DO_PARSE_STRICT | DO_PAD_YES | DO_TERM_BUFFER,
    DO_LAX = DO_PARSE_ANY | DO_PAD_ANY | DO_TERM_CHAR,
  };
  using DecodeFlags = int;

  static bool IsBase64Char(char ch);
  // True when every character is in the alphabet.
  static bool IsBase64Encoded(const std::string& str);

  static void EncodeFromArray(const void* data, size_t len, std::string* result);

  // Clears result, then decodes quantum by quantum until the input ends or a character stops
  // it. Returns false on leftover bits, missing padding (DO_PAD_YES) or unconsumed input
  // (DO_TERM_BUFFER); the bytes decoded before the fault stay in result. data_used, when
  // given, receives the number of characters consumed.
  static bool DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                              std::string* result, size_t* data_used);
  static bool DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                              std::vector<char>* result, size_t* data_used);
  static bool DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                              std::vector<uint8_t>* result, size_t* data_used);

  static std::string Encode(const std::string& data) {
    std::string result;
    EncodeFromArray(data.data(), data.size(), &result);
    return result;
  }
  static std::string Decode(const std::string& data, DecodeFlags flags) {
    std::string result;
    DecodeFromArray(data.data(), data.size(), flags, &result, nullptr);
    return result;
  }
  static bool Decode(const std::string& data, DecodeFlags flags, std::string* result,
                     size_t* data_used) {
    return DecodeFromArray(data.data(), data.size(), flags, result, data_used);
  }
};

}  // namespace rtc
