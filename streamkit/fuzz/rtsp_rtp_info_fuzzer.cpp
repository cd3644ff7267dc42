// The RtpInfo header: what parses must format and parse to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rtsp/RtpInfoHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16 * 1024) return 0;
  using namespace streamkit::rtsp;
  const auto parsed =
      parseRtpInfoHeader(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  if (parseRtpInfoHeader(formatRtpInfoHeader(*parsed)) != parsed) std::abort();
  return 0;
}
