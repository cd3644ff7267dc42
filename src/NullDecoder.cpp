/*
 * Passes already-encoded video through WebRTC's decode step without decoding it. Decode wraps each
 * incoming encoded image, its bytes and frame type, in an EncodedVideoI420Buffer sized from the
 * settings stored by Configure. It then wraps that in an EncodedVideoFrameBuffer and hands the
 * resulting frame to the callback stored by RegisterDecodeCompleteCallback. Decode refuses to run
 * until that callback is registered.
 */
#include "NullDecoder.h"

#include "EncodedVideoFrameBuffer.h"
#include "rtc_base/logging.h"

NullDecoder::NullDecoder(const webrtc::SdpVideoFormat& format) : m_format(format) {}

bool NullDecoder::Configure(const Settings& settings) {
  // Only the settings are kept; Decode later reads the render resolution from them, so a Decode
  // before Configure uses default-constructed settings.
  m_settings = settings;
  return true;
}

int32_t NullDecoder::RegisterDecodeCompleteCallback(webrtc::DecodedImageCallback* callback) {
  m_decodedCallback = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t NullDecoder::Decode(const webrtc::EncodedImage& input_image, bool /*missing_frames*/,
                            int64_t render_time_ms) {
  if (!m_decodedCallback) {
    RTC_LOG(LS_WARNING) << "RegisterDecodeCompleteCallback() not called";
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  // The size is the one the decoder was configured with (from the stream's last SPS), not
  // read from the image.
  const webrtc::RenderResolution resolution = m_settings.max_render_resolution();
  rtc::scoped_refptr<EncodedVideoI420Buffer> encoded(
      new rtc::RefCountedObject<EncodedVideoI420Buffer>(resolution.Width(), resolution.Height(),
                                                        input_image.GetEncodedData(),
                                                        input_image.FrameType()));
  rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer(
      new rtc::RefCountedObject<EncodedVideoFrameBuffer>(encoded));
  // render_time_ms is in milliseconds and the frame wants microseconds: 1500 ms becomes 1,500,000
  // us. The RTP and NTP timestamps are copied unchanged, so the frame stays matched to the packets
  // it came from.
  webrtc::VideoFrame frame = webrtc::VideoFrame::Builder()
                                 .set_video_frame_buffer(buffer)
                                 .set_rotation(webrtc::kVideoRotation_0)
                                 .set_timestamp_rtp(input_image.RtpTimestamp())
                                 .set_timestamp_us(render_time_ms * 1000)
                                 .set_ntp_time_ms(input_image.ntp_time_ms_)
                                 .build();
  // StrideY of the wrapped buffer is logged here; NullEncoder reads StrideY back as the payload's
  // byte count.
  RTC_LOG(LS_VERBOSE) << "Decode " << frame.id() << " " << encoded->frameType() << " "
                      << buffer->width() << "x" << buffer->height() << " " << encoded->StrideY();
  m_decodedCallback->Decoded(frame);
  return WEBRTC_VIDEO_CODEC_OK;
}
