#pragma once

#include "media/engine/webrtc_media_engine.h"

namespace webrtc::internal {

// The codec factories and the audio device module the peer connections of a
// factory use.
class MediaEngine : public cricket::MediaEngineInterface {
 public:
  explicit MediaEngine(cricket::MediaEngineDependencies dependencies)
      : dependencies_(std::move(dependencies)) {}

  VideoEncoderFactory* video_encoder_factory() const {
    return dependencies_.video_encoder_factory.get();
  }
  VideoDecoderFactory* video_decoder_factory() const {
    return dependencies_.video_decoder_factory.get();
  }
  AudioDeviceModule* audio_device_module() const {
    return dependencies_.adm.get();
  }

 private:
  cricket::MediaEngineDependencies dependencies_;
};

}  // namespace webrtc::internal
