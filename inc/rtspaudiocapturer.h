#pragma once

#include <map>
#include <string>

#include "RTSPConnection.h"
#include "liveaudiosource.h"

// The audio of an "rtsp://" or "rtsps://" URL, decoded as it arrives, and kept playing like the
// video of the same URL: the connection is restarted 1 s after a failed request and at once
// after a connection or data timeout.
class RTSPAudioSource : public LiveAudioSource<RTSPConnection> {
 public:
  static rtc::scoped_refptr<RTSPAudioSource> Create(
      rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory, const std::string& uri,
      const std::map<std::string, std::string>& opts);

  void onError(RTSPConnection& connection, const char* message) override;
  void onConnectionTimeout(RTSPConnection& connection) override;
  void onDataTimeout(RTSPConnection& connection) override;

 protected:
  RTSPAudioSource(rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory,
                  const std::string& uri, const std::map<std::string, std::string>& opts);
};
