// Strict Base64 decoding on any text: whatever decodes strictly encodes back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtc_base/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 10000) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  std::string decoded;
  size_t used = 0;
  const bool ok = rtc::Base64::DecodeFromArray(text, size, rtc::Base64::DO_STRICT, &decoded, &used);
  if (used > size) std::abort();
  if (ok && rtc::Base64::Encode(decoded) != std::string(text, size)) std::abort();
  rtc::Base64::DecodeFromArray(text, size, rtc::Base64::DO_LAX, &decoded, &used);
  if (used > size) std::abort();
  return 0;
}
