#pragma once

#include <memory>
#include <vector>

#include "api/video_codecs/video_decoder_factory.h"

// Makes the NullDecoders of the pass-through path, for any format asked (a live source asks by
// name alone). Holds only its constant format list, so any thread may use it.
class VideoDecoderFactory : public webrtc::VideoDecoderFactory {
 public:
  VideoDecoderFactory();

  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override;
  std::unique_ptr<webrtc::VideoDecoder> CreateVideoDecoder(
      const webrtc::SdpVideoFormat& format) override;

 private:
  const std::vector<webrtc::SdpVideoFormat> m_supportedFormats;
};
