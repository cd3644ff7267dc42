#pragma once

#include <memory>

#include "api/video_codecs/h264_profile_level_id.h"
#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_encoder.h"

namespace webrtc::internal {

// H.264 constrained baseline on openh264. The output is an Annex B byte stream (4-byte start
// codes, SPS and PPS before every IDR), one access unit per EncodedImage. With
// packetization-mode 1 each picture is one slice; with mode 0 slices are cut to fit the
// maximum payload size, since single-NAL-unit packets cannot fragment. Frame skipping follows
// the codec settings and is off when "WebRTC-FrameDropper" is "Disabled". A change of frame
// size re-creates the encoder and starts with an IDR. An odd width or height loses its last
// column or row (4:2:0 H.264 has no odd sizes). Used on the stream's encoder thread.
std::unique_ptr<VideoEncoder> CreateOpenH264Encoder(const SdpVideoFormat& format);

}  // namespace webrtc::internal
