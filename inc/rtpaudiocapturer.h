#pragma once

#include <map>
#include <string>

#include "SDPClient.h"
#include "liveaudiosource.h"

// The audio of an RTP session that an SDP text describes (made from an rtp:// URL that names an
// audio codec). Never restarts.
class RTPAudioSource : public LiveAudioSource<SDPClient> {
 public:
  static rtc::scoped_refptr<RTPAudioSource> Create(
      rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory, const std::string& sdp,
      const std::map<std::string, std::string>& opts);

 protected:
  RTPAudioSource(rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory,
                 const std::string& sdp, const std::map<std::string, std::string>& opts);
};
