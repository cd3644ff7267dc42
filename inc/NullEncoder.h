#pragma once

#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_encoder.h"

// The encoder of the pass-through path: it encodes nothing, it takes the encoded bytes that a
// NullDecoder wrapped back out of each native frame and hands them to the media library as an
// encoded image. Key frames come only from the source; requests for one cannot be honoured
// here. Made by VideoEncoderFactory; used on the library's encoder thread of one stream.
class NullEncoder : public webrtc::VideoEncoder {
 public:
  explicit NullEncoder(const webrtc::SdpVideoFormat& format);
  ~NullEncoder() override = default;

  int InitEncode(const webrtc::VideoCodec* codec_settings,
                 const webrtc::VideoEncoder::Settings& settings) override;
  using webrtc::VideoEncoder::InitEncode;
  int32_t RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* callback) override;
  int32_t Release() override { return WEBRTC_VIDEO_CODEC_OK; }
  int32_t Encode(const webrtc::VideoFrame& frame,
                 const std::vector<webrtc::VideoFrameType>* frame_types) override;
  void SetRates(const RateControlParameters& parameters) override;
  EncoderInfo GetEncoderInfo() const override;

 private:
  webrtc::EncodedImageCallback* m_encodedCallback = nullptr;
  webrtc::SdpVideoFormat m_format;
};
