#pragma once

#include <map>
#include <string>

#include "RTSPConnection.h"
#include "liveaudiosource.h"

// The audio of an "rtsp://" URL, decoded as it arrives. Nothing restarts the connection: after
// an error or a timeout the source stays silent.
class RTSPAudioSource : public LiveAudioSource<RTSPConnection> {
 public:
  static rtc::scoped_refptr<RTSPAudioSource> Create(
      rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory, const std::string& uri,
      const std::map<std::string, std::string>& opts);

 protected:
  RTSPAudioSource(rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory,
                  const std::string& uri, const std::map<std::string, std::string>& opts);
};
