#pragma once

#include <memory>

#include "api/video_codecs/video_decoder_factory.h"

namespace webrtc {

// VP8 and VP9 on libvpx ("libvpx"), H264 on FFmpeg ("FFmpeg": baseline, constrained baseline,
// main and predictive high 4:4:4, packetization modes 1 and 0). H265 on FFmpeg ("FFmpeg") is
// made by CreateVideoDecoder but not listed in GetSupportedFormats, so it is never negotiated.
std::unique_ptr<VideoDecoderFactory> CreateBuiltinVideoDecoderFactory();

}  // namespace webrtc
