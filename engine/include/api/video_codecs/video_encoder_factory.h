#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_encoder.h"

namespace webrtc {

struct CodecSupport {
  bool is_supported = false;
  bool is_power_efficient = false;
};

// Makes video encoders. The engine builds its send codec list from GetSupportedFormats() and
// creates one encoder per sending stream with the negotiated format (name and fmtp).
class VideoEncoderFactory {
 public:
  class EncoderSelectorInterface {
   public:
    virtual ~EncoderSelectorInterface() = default;
  };

  virtual std::vector<SdpVideoFormat> GetSupportedFormats() const = 0;
  virtual std::vector<SdpVideoFormat> GetImplementations() const { return GetSupportedFormats(); }

  // Supported when no scalability mode is asked and the format is in GetSupportedFormats().
  virtual CodecSupport QueryCodecSupport(const SdpVideoFormat& format,
                                         std::optional<std::string> scalability_mode) const;

  // Null when the format is not supported.
  virtual std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat& format) = 0;

  virtual std::unique_ptr<EncoderSelectorInterface> GetEncoderSelector() const { return nullptr; }

  virtual ~VideoEncoderFactory() = default;
};

}  // namespace webrtc
