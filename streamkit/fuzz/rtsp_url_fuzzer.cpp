// rtsp:// URLs: the request URL (credentials left out) parses to the same place.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rtsp/RtspUrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  using namespace streamkit::rtsp;
  const auto result = parseRtspUrl(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!result.url) return 0;
  const auto again = parseRtspUrl(result.url->requestUrl());
  if (!again.url || again.url->host != result.url->host || again.url->port != result.url->port ||
      again.url->pathAndQuery != result.url->pathAndQuery || again.url->hasCredentials) {
    std::abort();
  }
  return 0;
}
