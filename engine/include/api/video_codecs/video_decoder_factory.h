#pragma once

#include <memory>
#include <vector>

#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_decoder.h"
#include "api/video_codecs/video_encoder_factory.h"

namespace webrtc {

// Makes video decoders: for the receive codecs of the SDP and for decoding remote media.
class VideoDecoderFactory {
 public:
  virtual std::vector<SdpVideoFormat> GetSupportedFormats() const = 0;

  // Supported when reference scaling is not asked and the format is in GetSupportedFormats().
  virtual CodecSupport QueryCodecSupport(const SdpVideoFormat& format,
                                         bool reference_scaling) const;

  // Null when the format is not supported.
  virtual std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat& format) = 0;

  virtual ~VideoDecoderFactory() = default;
};

}  // namespace webrtc
