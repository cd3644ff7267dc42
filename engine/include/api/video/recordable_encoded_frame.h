#pragma once

#include <optional>

#include "api/video/color_space.h"
#include "api/video/encoded_image.h"
#include "api/video/video_codec_type.h"

namespace webrtc {

// An encoded frame offered to sinks that record a source's encoded output.
class RecordableEncodedFrame {
 public:
  struct EncodedResolution {
    unsigned width = 0;
    unsigned height = 0;
  };

  virtual ~RecordableEncodedFrame() = default;
  virtual rtc::scoped_refptr<const EncodedImageBufferInterface> encoded_buffer() const = 0;
  virtual std::optional<ColorSpace> color_space() const = 0;
  virtual VideoCodecType codec() const = 0;
  virtual bool is_key_frame() const = 0;
  virtual EncodedResolution resolution() const = 0;
  virtual int64_t render_time_us() const = 0;
};

}  // namespace webrtc
