// Arbitrary sprop-parameter-sets texts: whatever decodes is the two Base64 parts of the text, so
// encoding them again gives the text back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common_video/h264/h264_sprop_parameter_sets.h"
#include "rtc_base/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 10000) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  webrtc::H264SpropParameterSets sprop;
  if (!sprop.DecodeSprop(text)) return 0;
  const auto as_text = [](const std::vector<uint8_t>& bytes) {
    return rtc::Base64::Encode(std::string(bytes.begin(), bytes.end()));
  };
  if (as_text(sprop.sps()) + "," + as_text(sprop.pps()) != text) std::abort();
  return 0;
}
