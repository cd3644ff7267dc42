#pragma once

#include <cstdint>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "api/video/video_frame_type.h"
#include "api/video_codecs/video_codec.h"

namespace webrtc::internal {

// Whether the encoder may skip frames to hold its bitrate: the codec settings allow it and the
// "WebRTC-FrameDropper" field trial does not disable it.
bool FrameDroppingAllowed(const VideoCodec& codec);

// True when frame_types asks for a key frame.
bool KeyFrameRequested(const std::vector<VideoFrameType>* frame_types);

// The frame's pixels as I420 (native buffers through ToI420), or null.
rtc::scoped_refptr<I420BufferInterface> FrameToI420(const VideoFrame& frame);

// Turns 32-bit RTP timestamps into a continuous 64-bit presentation clock for encoders that
// want strictly increasing times. A timestamp that does not move forward advances the clock
// by one frame interval.
class EncoderClock {
 public:
  int64_t Next(uint32_t rtp_timestamp, uint32_t frame_interval);
  void Reset() { started_ = false; }

 private:
  bool started_ = false;
  uint32_t last_rtp_ = 0;
  int64_t pts_ = 0;
};

}  // namespace webrtc::internal
