#pragma once

#include <memory>

#include "api/video_codecs/video_decoder.h"

namespace webrtc::internal {

// VP8 or VP9 decoding on libvpx ("libvpx"). Decoded pictures are copied into I420 buffers
// (VP9 4:4:4 and 4:2:2 converted), carry the input's RTP timestamp and rotation, and reach the
// callback synchronously from Decode. Used on one decoding thread.
std::unique_ptr<VideoDecoder> CreateLibvpxVp8Decoder();
std::unique_ptr<VideoDecoder> CreateLibvpxVp9Decoder();

}  // namespace webrtc::internal
