#pragma once

#include <cstdint>
#include <string>

#include "api/video/video_codec_type.h"

namespace webrtc {

enum class VideoCodecMode { kRealtimeVideo, kScreensharing };

// Settings an encoder is initialised with. Bitrates in kbps.
class VideoCodec {
 public:
  VideoCodec() = default;

  bool GetFrameDropEnabled() const { return frame_drop_enabled_; }
  void SetFrameDropEnabled(bool enabled) { frame_drop_enabled_ = enabled; }

  std::string ToString() const;

  VideoCodecType codecType = kVideoCodecGeneric;
  uint16_t width = 0;
  uint16_t height = 0;
  unsigned int startBitrate = 0;
  unsigned int maxBitrate = 0;
  unsigned int minBitrate = 0;
  uint32_t maxFramerate = 0;
  unsigned int qpMax = 0;
  unsigned char numberOfSimulcastStreams = 0;
  VideoCodecMode mode = VideoCodecMode::kRealtimeVideo;
  // Key frame interval in frames for encoders that use one; 0 = only on request.
  int keyFrameInterval = 0;

 private:
  bool frame_drop_enabled_ = false;
};

}  // namespace webrtc
