#pragma once

#include <memory>

#include "api/video_codecs/video_encoder_factory.h"

namespace webrtc {

// VP8 and VP9 (profile 0) on libvpx, H264 on openh264 (constrained baseline and baseline,
// packetization modes 1 and 0), in that order.
std::unique_ptr<VideoEncoderFactory> CreateBuiltinVideoEncoderFactory();

}  // namespace webrtc
