#pragma once

#include <map>
#include <memory>
#include <string>

#include "livevideosource.h"

// Receives the RTP session that an SDP text describes (made from an rtp:// URL). Never restarts.
class RTPVideoCapturer : public LiveVideoSource<SDPClient> {
 public:
  RTPVideoCapturer(const std::string& sdp, const std::map<std::string, std::string>& opts,
                   std::unique_ptr<webrtc::VideoDecoderFactory>& videoDecoderFactory);
  ~RTPVideoCapturer() override;

  void onError(SDPClient& client, const char* message) override;
};
