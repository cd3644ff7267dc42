#pragma once

#include <string_view>

namespace webrtc {

enum VideoCodecType {
  kVideoCodecGeneric = 0,
  kVideoCodecVP8 = 1,
  kVideoCodecVP9 = 2,
  kVideoCodecAV1 = 3,
  kVideoCodecH264 = 4,
  kVideoCodecH265 = 5,
};

// "VP8", "VP9", "AV1", "H264", "H265", "Generic".
const char* CodecTypeToPayloadString(VideoCodecType type);
// Case-insensitive; anything unknown is kVideoCodecGeneric.
VideoCodecType PayloadStringToCodecType(std::string_view name);

}  // namespace webrtc
