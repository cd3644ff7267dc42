/*
 * Advertises H264 and H265 as encodable formats and, for whatever format is asked, builds a
 * NullEncoder for it and logs the creation, without matching the request against that list.
 */
#include "VideoEncoderFactory.h"

#include "NullEncoder.h"
#include "rtc_base/logging.h"

VideoEncoderFactory::VideoEncoderFactory()
    : m_supportedFormats({webrtc::SdpVideoFormat("H264"), webrtc::SdpVideoFormat("H265")}) {}

std::vector<webrtc::SdpVideoFormat> VideoEncoderFactory::GetSupportedFormats() const {
  return m_supportedFormats;
}

std::unique_ptr<webrtc::VideoEncoder> VideoEncoderFactory::CreateVideoEncoder(
    const webrtc::SdpVideoFormat& format) {
  RTC_LOG(LS_INFO) << "Create Null Encoder format:" << format.ToString();
  return std::make_unique<NullEncoder>(format);
}
