/*
 * Sends frames that already hold encoded data without re-encoding them. Encode accepts only native
 * buffers whose GetI420() is an EncodedVideoI420Buffer, as NullDecoder produces. It copies that
 * buffer's bytes, using StrideY as their count, into an EncodedImage, keeps the frame's RTP and
 * NTP timestamps and frame type, and passes the image to the callback stored by
 * RegisterEncodeCompleteCallback. Rate changes are only logged, since the bytes leave unchanged.
 */
#include "NullEncoder.h"

#include "EncodedVideoI420Buffer.h"
#include "rtc_base/logging.h"

NullEncoder::NullEncoder(const webrtc::SdpVideoFormat& format) : m_format(format) {}

// Codec settings are ignored: nothing here depends on resolution or bitrate, because the frames
// arrive already encoded.
int NullEncoder::InitEncode(const webrtc::VideoCodec* /*codec_settings*/,
                            const webrtc::VideoEncoder::Settings& /*settings*/) {
  RTC_LOG(LS_WARNING) << "InitEncode";
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t NullEncoder::RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* callback) {
  m_encodedCallback = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t NullEncoder::Encode(const webrtc::VideoFrame& frame,
                            const std::vector<webrtc::VideoFrameType>* /*frame_types*/) {
  if (!m_encodedCallback) {
    RTC_LOG(LS_WARNING) << "RegisterEncodeCompleteCallback() not called";
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  const rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = frame.video_frame_buffer();
  if (!buffer || buffer->type() != webrtc::VideoFrameBuffer::Type::kNative) {
    RTC_LOG(LS_WARNING) << "buffer type must be kNative";
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  // Native buffers of this program are EncodedVideoFrameBuffers; any other native buffer is
  // refused rather than read as encoded bytes.
  const auto* encoded = dynamic_cast<const EncodedVideoI420Buffer*>(buffer->GetI420());
  if (!encoded) {
    RTC_LOG(LS_WARNING) << "buffer type must be kNative";
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  // StrideY is read as the byte length of the encoded payload in DataY, not as a row stride. For
  // example, a stored 4096 gives a 4096-byte image.
  const int size = encoded->StrideY();
  const webrtc::VideoFrameType frameType = encoded->frameType();

  webrtc::EncodedImage image;
  image.SetEncodedData(
      webrtc::EncodedImageBuffer::Create(encoded->DataY(), static_cast<size_t>(size)));
  image.set_size(static_cast<size_t>(size));
  image.SetRtpTimestamp(frame.rtp_timestamp());
  image.ntp_time_ms_ = frame.ntp_time_ms();
  image.SetFrameType(frameType);
  RTC_LOG(LS_VERBOSE) << "EncodedImage " << frame.id() << " " << frameType << " "
                      << buffer->width() << "x" << buffer->height() << " " << size;

  webrtc::CodecSpecificInfo codecInfo;
  // Only H264 gets a codec type; any other format name leaves the CodecSpecificInfo at its
  // default.
  if (m_format.name == "H264") codecInfo.codecType = webrtc::kVideoCodecH264;
  const webrtc::EncodedImageCallback::Result result =
      m_encodedCallback->OnEncodedImage(image, &codecInfo);
  // A send failure is only logged; Encode still returns OK, so the caller sees no error for this
  // frame.
  if (result.error == webrtc::EncodedImageCallback::Result::ERROR_SEND_FAILED) {
    RTC_LOG(LS_ERROR) << "Error in parsing EncodedImage" << frameType;
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

void NullEncoder::SetRates(const RateControlParameters& parameters) {
  RTC_LOG(LS_VERBOSE) << "SetRates() " << parameters.target_bitrate.ToString() << " "
                      << parameters.bitrate.ToString() << " "
                      << parameters.bandwidth_allocation.kbps() << " "
                      << parameters.framerate_fps;
}

webrtc::VideoEncoder::EncoderInfo NullEncoder::GetEncoderInfo() const {
  EncoderInfo info;
  // Declaring native-handle support lets WebRTC pass the native buffers straight to Encode instead
  // of converting them to I420 first.
  info.supports_native_handle = true;
  info.has_trusted_rate_controller = true;
  info.implementation_name = "NullEncoder";
  return info;
}
