/*
 * Wraps LiveVideoSource with an SDPClient: the constructor starts it, the destructor stops it, and
 * client errors are only logged.
 */
#include "rtpvideocapturer.h"

RTPVideoCapturer::RTPVideoCapturer(
    const std::string& sdp, const std::map<std::string, std::string>& opts,
    std::unique_ptr<webrtc::VideoDecoderFactory>& videoDecoderFactory)
    : LiveVideoSource<SDPClient>(sdp, opts, videoDecoderFactory, false) {
  Start();
}

RTPVideoCapturer::~RTPVideoCapturer() { stop(); }

void RTPVideoCapturer::onError(SDPClient& /*client*/, const char* message) {
  RTC_LOG(LS_ERROR) << "RTPVideoCapturer:onError error:" << message;
}
