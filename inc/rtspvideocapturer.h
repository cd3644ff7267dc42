#pragma once

#include <map>
#include <memory>
#include <string>

#include "livevideosource.h"

// Plays an rtsp:// or rtsps:// URL and keeps it playing: the connection is restarted 1 s after
// a failed request and at once after a connection or data timeout. Frames dropped for a full
// decoder queue make it ask the camera for a key frame.
class RTSPVideoCapturer : public LiveVideoSource<RTSPConnection> {
 public:
  RTSPVideoCapturer(const std::string& uri, const std::map<std::string, std::string>& opts,
                    std::unique_ptr<webrtc::VideoDecoderFactory>& videoDecoderFactory);
  ~RTSPVideoCapturer() override;

  void onError(RTSPConnection& connection, const char* message) override;
  void onConnectionTimeout(RTSPConnection& connection) override;
  void onDataTimeout(RTSPConnection& connection) override;

 protected:
  void onFramesDropped() override;

 private:
  std::chrono::steady_clock::time_point m_lastKeyFrameRequest;
};
