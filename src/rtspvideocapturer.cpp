/*
 * Video capturer fed over RTSP through LiveVideoSource with an RTSPConnection. It starts in its
 * constructor and stops in its destructor. Every connection error or timeout forgets the current
 * sessions before it restarts the connection. When frames are dropped, it asks the camera for a
 * key frame, at most once a second.
 */
#include "rtspvideocapturer.h"

RTSPVideoCapturer::RTSPVideoCapturer(
    const std::string& uri, const std::map<std::string, std::string>& opts,
    std::unique_ptr<webrtc::VideoDecoderFactory>& videoDecoderFactory)
    : LiveVideoSource<RTSPConnection>(uri, opts, videoDecoderFactory, false) {
  Start();
  RTC_LOG(LS_INFO) << "RTSPVideoCapturer " << RTSPConnection::maskedUrl(uri);
}

RTSPVideoCapturer::~RTSPVideoCapturer() { stop(); }

void RTSPVideoCapturer::onError(RTSPConnection& connection, const char* message) {
  RTC_LOG(LS_ERROR) << "RTSPVideoCapturer:onError url:" << RTSPConnection::maskedUrl(connection.getUrl())
                    << " error:" << message;
  forgetSessions();
  // Errors restart with 1, while both timeouts below restart with 0.
  connection.start(1);
}

void RTSPVideoCapturer::onConnectionTimeout(RTSPConnection& connection) {
  forgetSessions();
  connection.start(0);
}

void RTSPVideoCapturer::onDataTimeout(RTSPConnection& connection) {
  forgetSessions();
  connection.start(0);
}

void RTSPVideoCapturer::onFramesDropped() {
  // At most one request a second: the camera needs a moment to send the key frame.
  const auto now = std::chrono::steady_clock::now();
  if (now - m_lastKeyFrameRequest < std::chrono::seconds(1)) return;
  m_lastKeyFrameRequest = now;
  connection().requestKeyFrame();
}
