/*
 * Converts between video codec types and their payload names, matching names without regard to
 * case.
 */
#include "api/video/video_codec_type.h"

#include <strings.h>

#include <string>

namespace webrtc {

const char* CodecTypeToPayloadString(VideoCodecType type) {
  switch (type) {
    case kVideoCodecVP8:
      return "VP8";
    case kVideoCodecVP9:
      return "VP9";
    case kVideoCodecAV1:
      return "AV1";
    case kVideoCodecH264:
      return "H264";
    case kVideoCodecH265:
      return "H265";
    case kVideoCodecGeneric:
      return "Generic";
  }
  // This is reached only for a value outside the enum.
  return "Generic";
}

VideoCodecType PayloadStringToCodecType(std::string_view name) {
  const std::string text(name);
  for (VideoCodecType type :
       {kVideoCodecVP8, kVideoCodecVP9, kVideoCodecAV1, kVideoCodecH264, kVideoCodecH265}) {
    if (strcasecmp(text.c_str(), CodecTypeToPayloadString(type)) == 0) return type;
  }
  return kVideoCodecGeneric;
}

}  // namespace webrtc
