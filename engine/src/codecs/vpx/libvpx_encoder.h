#pragma once

#include <memory>

#include "api/video_codecs/video_encoder.h"

namespace webrtc::internal {

// VP8 or VP9 (profile 0) on libvpx in real-time mode: one spatial and temporal layer,
// constant bitrate, a key frame on request. A change of frame size re-creates the encoder and
// starts with a key frame. Used on the stream's encoder thread.
std::unique_ptr<VideoEncoder> CreateLibvpxVp8Encoder();
std::unique_ptr<VideoEncoder> CreateLibvpxVp9Encoder();

}  // namespace webrtc::internal
