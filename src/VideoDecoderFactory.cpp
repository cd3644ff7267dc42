/*
 * Advertises H264 and H265 as decodable formats and, for whatever format is asked, builds a
 * NullDecoder for it and logs the creation, without matching the request against that list.
 */
#include "VideoDecoderFactory.h"

#include "NullDecoder.h"
#include "rtc_base/logging.h"

VideoDecoderFactory::VideoDecoderFactory()
    : m_supportedFormats({webrtc::SdpVideoFormat("H264"), webrtc::SdpVideoFormat("H265")}) {}

std::vector<webrtc::SdpVideoFormat> VideoDecoderFactory::GetSupportedFormats() const {
  return m_supportedFormats;
}

std::unique_ptr<webrtc::VideoDecoder> VideoDecoderFactory::CreateVideoDecoder(
    const webrtc::SdpVideoFormat& format) {
  RTC_LOG(LS_INFO) << "Create Null Decoder format:" << format.ToString();
  return std::make_unique<NullDecoder>(format);
}
