#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/video/encoded_image.h"
#include "api/video/render_resolution.h"
#include "api/video/video_codec_type.h"
#include "api/video/video_frame.h"
#include "modules/video_coding/include/video_error_codes.h"

namespace webrtc {

// Receives decoded pictures, synchronously on the thread that called Decode.
class DecodedImageCallback {
 public:
  virtual ~DecodedImageCallback() = default;

  // The built-in decoders call this form. Default: the 64-bit form with the decode time or -1.
  virtual void Decoded(VideoFrame& decoded_image, std::optional<int32_t> decode_time_ms,
                       std::optional<uint8_t> /*qp*/) {
    Decoded(decoded_image, decode_time_ms.value_or(-1));
  }
  // Default: the one-argument form.
  virtual int32_t Decoded(VideoFrame& decoded_image, int64_t /*decode_time_ms*/) {
    return Decoded(decoded_image);
  }
  virtual int32_t Decoded(VideoFrame& decoded_image) = 0;
};

// A video decoder, used on one thread: Configure, RegisterDecodeCompleteCallback, then Decode
// per encoded frame, then Release. Output frames carry the input's RTP timestamp and a zero
// capture time.
class VideoDecoder {
 public:
  struct DecoderInfo {
    std::string ToString() const;
    bool operator==(const DecoderInfo&) const = default;

    std::string implementation_name = "unknown";
    bool is_hardware_accelerated = false;
  };

  class Settings {
   public:
    Settings() = default;
    Settings(const Settings&) = default;
    Settings& operator=(const Settings&) = default;
    ~Settings() = default;

    std::optional<int> buffer_pool_size() const { return buffer_pool_size_; }
    void set_buffer_pool_size(std::optional<int> value) { buffer_pool_size_ = value; }

    RenderResolution max_render_resolution() const { return max_resolution_; }
    void set_max_render_resolution(RenderResolution value) { max_resolution_ = value; }

    int number_of_cores() const { return number_of_cores_; }
    void set_number_of_cores(int value) { number_of_cores_ = value; }

    VideoCodecType codec_type() const { return codec_type_; }
    void set_codec_type(VideoCodecType value) { codec_type_ = value; }

   private:
    std::optional<int> buffer_pool_size_;
    RenderResolution max_resolution_;
    int number_of_cores_ = 1;
    VideoCodecType codec_type_ = kVideoCodecGeneric;
  };

  virtual ~VideoDecoder() = default;

  // False when the settings cannot be used.
  virtual bool Configure(const Settings& settings) = 0;

  // The two forms call each other by default: override one. Returns a WEBRTC_VIDEO_CODEC_
  // code; 0 also when the decoder needs more input before it can output a picture.
  virtual int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                         int64_t render_time_ms);
  virtual int32_t Decode(const EncodedImage& input_image, int64_t render_time_ms);

  virtual int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;

  // Default: ImplementationName(), not hardware accelerated.
  virtual DecoderInfo GetDecoderInfo() const;
  // "FFmpeg" for the built-in H.264 decoder, "libvpx" for VP8 and VP9.
  virtual const char* ImplementationName() const;
};

}  // namespace webrtc
