/*
 * Wraps LiveVideoSource with an MKVClient: the constructor starts it and the destructor stops it.
 */
#include "filevideocapturer.h"

FileVideoCapturer::FileVideoCapturer(
    const std::string& uri, const std::map<std::string, std::string>& opts,
    std::unique_ptr<webrtc::VideoDecoderFactory>& videoDecoderFactory)
    : LiveVideoSource<MKVClient>(uri, opts, videoDecoderFactory, true) {
  Start();
  RTC_LOG(LS_INFO) << "FileVideoCapturer " << uri;
}

FileVideoCapturer::~FileVideoCapturer() { stop(); }
