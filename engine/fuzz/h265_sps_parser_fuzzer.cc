// The H.265 SPS parser on any bytes: no crash, and a parsed size is a real picture size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common_video/h265/h265_sps_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 10000) return 0;
  const auto sps = webrtc::H265SpsParser::ParseSps(data, size);
  if (!sps) return 0;
  if (sps->width == 0 || sps->height == 0 || sps->width > sps->pic_width_in_luma_samples ||
      sps->height > sps->pic_height_in_luma_samples)
    std::abort();
  return 0;
}
