/*
 * Holds small helpers shared by the video encoders: frame-drop and key-frame checks, conversion to
 * I420, and EncoderClock, which turns 32-bit RTP timestamps into a 64-bit presentation counter
 * that starts at zero and only moves forward.
 */
#include "codecs/encoder_common.h"

#include <algorithm>

#include "system_wrappers/field_trial.h"

namespace webrtc::internal {

bool FrameDroppingAllowed(const VideoCodec& codec) {
  // Both the codec setting and the WebRTC-FrameDropper field trial must allow dropping.
  return codec.GetFrameDropEnabled() && !field_trial::IsDisabled("WebRTC-FrameDropper");
}

// A null list means no key frame was asked for.
bool KeyFrameRequested(const std::vector<VideoFrameType>* frame_types) {
  return frame_types != nullptr &&
         std::find(frame_types->begin(), frame_types->end(), VideoFrameType::kVideoFrameKey) !=
             frame_types->end();
}

rtc::scoped_refptr<I420BufferInterface> FrameToI420(const VideoFrame& frame) {
  const rtc::scoped_refptr<VideoFrameBuffer> buffer = frame.video_frame_buffer();
  if (!buffer) return nullptr;
  return buffer->ToI420();
}

int64_t EncoderClock::Next(uint32_t rtp_timestamp, uint32_t frame_interval) {
  if (!started_) {
    started_ = true;
    last_rtp_ = rtp_timestamp;
    pts_ = 0;
    return pts_;
  }
  // Unsigned subtraction handles wraparound: from 4294967000 to 296 the step is 592.
  const uint32_t step = rtp_timestamp - last_rtp_;
  // A step of more than half the range is a timestamp going backwards.
  pts_ += (step == 0 || step > 0x80000000u) ? std::max<uint32_t>(frame_interval, 1) : step;
  last_rtp_ = rtp_timestamp;
  return pts_;
}

}  // namespace webrtc::internal
