#pragma once

#include <memory>
#include <vector>

#include "api/video_codecs/video_encoder_factory.h"

// Makes the NullEncoders of the pass-through path, for any format asked. Offers H.264 and
// H.265 without parameters: the stream's own profile is whatever its source made. Holds only
// its constant format list, so any thread may use it.
class VideoEncoderFactory : public webrtc::VideoEncoderFactory {
 public:
  VideoEncoderFactory();

  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override;
  std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(
      const webrtc::SdpVideoFormat& format) override;

 private:
  const std::vector<webrtc::SdpVideoFormat> m_supportedFormats;
};
