// The H.264 SPS parser on any bytes: no crash, and a parsed size is a real picture size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common_video/h264/sps_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 10000) return 0;
  const auto sps = webrtc::SpsParser::ParseSps(data, size);
  if (!sps) return 0;
  if (sps->width == 0 || sps->height == 0 || sps->width > 16384 || sps->height > 32768) std::abort();
  const auto again = webrtc::SpsParser::ParseSps(data, size);
  if (!again || again->width != sps->width || again->height != sps->height) std::abort();
  return 0;
}
