/*
 * Creates a reference-counted audio source that reads from a file through LiveAudioSource with an
 * MKVClient. Create starts the source before returning it, and the constructor only forwards its
 * arguments and logs the URI.
 */
#include "fileaudiocapturer.h"

rtc::scoped_refptr<FileAudioSource> FileAudioSource::Create(
    rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory, const std::string& uri,
    const std::map<std::string, std::string>& opts) {
  rtc::scoped_refptr<FileAudioSource> source(
      new rtc::FinalRefCountedObject<FileAudioSource>(std::move(audioDecoderFactory), uri, opts));
  source->Start();
  return source;
}

FileAudioSource::FileAudioSource(rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory,
                                 const std::string& uri,
                                 const std::map<std::string, std::string>& opts)
    : LiveAudioSource<MKVClient>(std::move(audioDecoderFactory), uri, opts, true) {
  RTC_LOG(LS_INFO) << "FileAudioSource " << uri;
}
