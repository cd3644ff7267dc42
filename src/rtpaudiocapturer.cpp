/*
 * Creates a reference-counted audio source fed by RTP as described by an SDP text, through
 * LiveAudioSource with an SDPClient. Create starts it before returning it.
 */
#include "rtpaudiocapturer.h"

rtc::scoped_refptr<RTPAudioSource> RTPAudioSource::Create(
    rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory, const std::string& sdp,
    const std::map<std::string, std::string>& opts) {
  rtc::scoped_refptr<RTPAudioSource> source(
      new rtc::FinalRefCountedObject<RTPAudioSource>(std::move(audioDecoderFactory), sdp, opts));
  source->Start();
  return source;
}

RTPAudioSource::RTPAudioSource(rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory,
                               const std::string& sdp,
                               const std::map<std::string, std::string>& opts)
    : LiveAudioSource<SDPClient>(std::move(audioDecoderFactory), sdp, opts, false) {}
