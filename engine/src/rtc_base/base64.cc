/*
 * Encodes bytes to base64 with '=' padding, and decodes it under flags that set how strict parsing
 * is, whether padding is required or refused, and whether all input must be consumed. A 256-entry
 * table built at compile time maps each character to its 6-bit value, or to a whitespace, padding
 * or illegal class. ReadQuantum uses the table to gather up to four symbols. DecodeTemplate turns
 * each quantum into up to three bytes and stops at the first short quantum.
 */
#include "rtc_base/base64.h"

#include <array>

#include "rtc_base/checks.h"

namespace rtc {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

// Character classes beyond the 64 values of the alphabet.
constexpr uint8_t kIllegal = 0xFF;
// The class markers sit above 63, so any table entry below 64 is a symbol value.
constexpr uint8_t kSpace = 0xFE;
constexpr uint8_t kPadding = 0xFD;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kIllegal;
  // Alphabet position i maps to value i; characters not listed here or below stay illegal.
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  for (char c : {' ', '\t', '\r', '\n', '\v', '\f'}) table[static_cast<unsigned char>(c)] = kSpace;
  table[static_cast<unsigned char>(kPad)] = kPadding;
  return table;
}

constexpr std::array<uint8_t, 256> kDecodeTable = MakeDecodeTable();

// One quantum: up to four symbols and the padding after them.
struct Quantum {
  uint8_t symbols[4] = {0, 0, 0, 0};
  size_t length = 0;
  bool padded = false;
};

// Reads the next quantum from data[*pos]. Stops early (leaving *pos on the offending
// character) when the parse mode does not allow what it finds. Padding that is not followed
// by the end of the quantum is given back, so *pos then points at the first '='.
Quantum ReadQuantum(int parse_flags, bool pads_are_illegal, const char* data, size_t len,
                    size_t* pos) {
  Quantum q;
  size_t pad_length = 0;
  size_t pad_start = 0;
  const bool parse_any = parse_flags == Base64::DO_PARSE_ANY;
  for (; q.length < 4 && *pos < len; ++*pos) {
    const uint8_t value = kDecodeTable[static_cast<unsigned char>(data[*pos])];
    // In parse-any mode an illegal character is skipped; in other modes it ends the quantum.
    if (value == kIllegal || (pads_are_illegal && value == kPadding)) {
      if (!parse_any) break;
    } else if (value == kSpace) {
      // Whitespace is skipped unless the mode is strict.
      if (parse_flags == Base64::DO_PARSE_STRICT) break;
    } else if (value == kPadding) {
      // An '=' counts only after at least two symbols, and only while symbols plus padding stay
      // within four. For example, "QQ==" reads two symbols and two pads.
      if (q.length < 2 || q.length + pad_length >= 4) {
        // Padding too early, or more than the quantum can take.
        if (!parse_any) break;
      } else if (++pad_length == 1) {
        pad_start = *pos;
      }
    } else {
      // In parse-any mode, a symbol after '=' discards the padding seen so far, and the quantum
      // keeps filling.
      if (pad_length > 0) {
        // Data after padding.
        if (!parse_any) break;
        pad_length = 0;
      }
      q.symbols[q.length++] = value;
    }
  }
  // For example, "QUI=" gives three symbols and one pad, so the quantum is marked padded. "QQ=" at
  // the end of input leaves a sum of three, so *pos goes back to the '='.
  if (q.length + pad_length == 4) {
    q.padded = true;
  } else if (pad_length > 0) {
    *pos = pad_start;
  }
  return q;
}

template <typename T>
bool DecodeTemplate(const char* data, size_t len, Base64::DecodeFlags flags, T* result,
                    size_t* data_used) {
  RTC_DCHECK(result != nullptr);
  const int parse_flags = flags & Base64::DO_PARSE_MASK;
  const int pad_flags = flags & Base64::DO_PAD_MASK;
  const int term_flags = flags & Base64::DO_TERM_MASK;
  RTC_DCHECK(parse_flags != 0 && pad_flags != 0 && term_flags != 0);

  result->clear();
  // Reserving len is always enough, since every four input characters yield at most three bytes.
  result->reserve(len);
  size_t pos = 0;
  bool success = true;
  while (pos < len) {
    // With the no-padding flag, '=' is treated like an illegal character.
    const Quantum q = ReadQuantum(parse_flags, pad_flags == Base64::DO_PAD_NO, data, len, &pos);
    // With two symbols, the low four bits of s[1] remain in leftover. For s[1] = 17 that leaves
    // 0x10, so the input fails unless any termination is allowed.
    const uint8_t* s = q.symbols;
    // Bits of the last symbol that do not make a whole byte must be zero.
    uint8_t leftover = static_cast<uint8_t>(s[0] << 2);
    if (q.length >= 2) {
      result->push_back(static_cast<typename T::value_type>((s[0] << 2) | (s[1] >> 4)));
      leftover = static_cast<uint8_t>(s[1] << 4);
      if (q.length >= 3) {
        result->push_back(static_cast<typename T::value_type>((s[1] << 4) | (s[2] >> 2)));
        leftover = static_cast<uint8_t>(s[2] << 6);
        if (q.length >= 4) {
          result->push_back(static_cast<typename T::value_type>((s[2] << 6) | s[3]));
          leftover = 0;
        }
      }
    }
    // A short quantum (end of input, a stop character or padding) ends decoding; a full quantum
    // loops on to the next four characters.
    if (q.length < 4) {
      if (term_flags != Base64::DO_TERM_ANY && leftover != 0) success = false;
      if (pad_flags == Base64::DO_PAD_YES && !q.padded) success = false;
      break;
    }
  }
  // Buffer termination requires every character to be consumed, so anything left after a stop
  // fails.
  if (term_flags == Base64::DO_TERM_BUFFER && pos != len) success = false;
  if (data_used) *data_used = pos;
  return success;
}

}  // namespace

bool Base64::IsBase64Char(char ch) {
  return kDecodeTable[static_cast<unsigned char>(ch)] < 64;
}

bool Base64::IsBase64Encoded(const std::string& str) {
  for (char c : str) {
    if (!IsBase64Char(c)) return false;
  }
  return true;
}

void Base64::EncodeFromArray(const void* data, size_t len, std::string* result) {
  RTC_DCHECK(result != nullptr);
  result->clear();
  // Four characters are reserved per started group of three bytes; for example, 4 bytes reserve 8.
  result->reserve((len + 2) / 3 * 4);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    result->push_back(kAlphabet[(v >> 18) & 0x3F]);
    result->push_back(kAlphabet[(v >> 12) & 0x3F]);
    result->push_back(kAlphabet[(v >> 6) & 0x3F]);
    result->push_back(kAlphabet[v & 0x3F]);
  }
  // One leftover byte yields two symbols and "=="; two leftover bytes yield three symbols and one
  // '='.
  const size_t rest = len - i;
  if (rest > 0) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= uint32_t{bytes[i + 1]} << 8;
    result->push_back(kAlphabet[(v >> 18) & 0x3F]);
    result->push_back(kAlphabet[(v >> 12) & 0x3F]);
    result->push_back(rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : kPad);
    result->push_back(kPad);
  }
}

bool Base64::DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                             std::string* result, size_t* data_used) {
  return DecodeTemplate(data, len, flags, result, data_used);
}

bool Base64::DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                             std::vector<char>* result, size_t* data_used) {
  return DecodeTemplate(data, len, flags, result, data_used);
}

bool Base64::DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                             std::vector<uint8_t>* result, size_t* data_used) {
  return DecodeTemplate(data, len, flags, result, data_used);
}

}  // namespace rtc
