#pragma once

#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_decoder.h"

// The decoder of the pass-through path: it decodes nothing, it wraps each encoded image, by
// reference, in an EncodedVideoFrameBuffer and hands it on as a frame of the configured render
// size. Made by VideoDecoderFactory; used on one decoder thread, and calls its callback
// synchronously there.
class NullDecoder : public webrtc::VideoDecoder {
 public:
  explicit NullDecoder(const webrtc::SdpVideoFormat& format);
  ~NullDecoder() override = default;

  bool Configure(const Settings& settings) override;
  int32_t Decode(const webrtc::EncodedImage& input_image, bool missing_frames,
                 int64_t render_time_ms) override;
  using webrtc::VideoDecoder::Decode;
  int32_t RegisterDecodeCompleteCallback(webrtc::DecodedImageCallback* callback) override;
  int32_t Release() override { return WEBRTC_VIDEO_CODEC_OK; }
  const char* ImplementationName() const override { return "NullDecoder"; }

 private:
  webrtc::DecodedImageCallback* m_decodedCallback = nullptr;
  Settings m_settings;
  webrtc::SdpVideoFormat m_format;
};
