/*
 * Audio source fed over RTSP: Create builds a reference-counted RTSPAudioSource over
 * LiveAudioSource with an RTSPConnection and starts it before handing it out. The connection
 * callbacks restart the connection when it fails or goes quiet.
 */
#include "rtspaudiocapturer.h"

rtc::scoped_refptr<RTSPAudioSource> RTSPAudioSource::Create(
    rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory, const std::string& uri,
    const std::map<std::string, std::string>& opts) {
  rtc::scoped_refptr<RTSPAudioSource> source(
      new rtc::FinalRefCountedObject<RTSPAudioSource>(std::move(audioDecoderFactory), uri, opts));
  source->Start();
  return source;
}

RTSPAudioSource::RTSPAudioSource(rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory,
                                 const std::string& uri,
                                 const std::map<std::string, std::string>& opts)
    : LiveAudioSource<RTSPConnection>(std::move(audioDecoderFactory), uri, opts, false) {}

void RTSPAudioSource::onError(RTSPConnection& connection, const char* message) {
  RTC_LOG(LS_ERROR) << "RTSPAudioSource:onError url:"
                    << RTSPConnection::maskedUrl(connection.getUrl()) << " error:" << message;
  // Errors log the URL in masked form and then restart with 1, while both timeouts below restart
  // with 0.
  connection.start(1);
}

void RTSPAudioSource::onConnectionTimeout(RTSPConnection& connection) { connection.start(0); }

void RTSPAudioSource::onDataTimeout(RTSPConnection& connection) { connection.start(0); }
