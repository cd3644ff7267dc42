#include "rtspaudiocapturer.h"

rtc::scoped_refptr<RTSPAudioSource> RTSPAudioSource::Create(
    rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory, const std::string& uri,
    const std::map<std::string, std::string>& opts) {
  return rtc::scoped_refptr<RTSPAudioSource>(
      new rtc::FinalRefCountedObject<RTSPAudioSource>(std::move(audioDecoderFactory), uri, opts));
}

RTSPAudioSource::RTSPAudioSource(rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory,
                                 const std::string& uri,
                                 const std::map<std::string, std::string>& opts)
    : LiveAudioSource<RTSPConnection>(std::move(audioDecoderFactory), uri, opts, false) {}
