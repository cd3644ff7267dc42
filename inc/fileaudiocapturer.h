#pragma once

#include <map>
#include <string>

#include "MKVClient.h"
#include "liveaudiosource.h"

// The audio of a Matroska file ("file://" and a path), played once at the pace of its
// presentation times; the end of the file stops the source's loop.
class FileAudioSource : public LiveAudioSource<MKVClient> {
 public:
  static rtc::scoped_refptr<FileAudioSource> Create(
      rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory, const std::string& uri,
      const std::map<std::string, std::string>& opts);

 protected:
  FileAudioSource(rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory,
                  const std::string& uri, const std::map<std::string, std::string>& opts);
};
