#pragma once

#include "api/video/video_frame.h"
#include "api/video/video_source_interface.h"
#include "media/base/video_broadcaster.h"

// Base of the frame producers that hand their frames straight to the media library's sinks.
// Sinks are added and removed on the library's worker thread while a subclass delivers frames
// on its own thread; the broadcaster's lock keeps the two apart.
class VideoSource : public rtc::VideoSourceInterface<webrtc::VideoFrame> {
 public:
  ~VideoSource() override = default;

  void AddOrUpdateSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override {
    m_broadcaster.AddOrUpdateSink(sink, wants);
  }

  void RemoveSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) override {
    m_broadcaster.RemoveSink(sink);
  }

 protected:
  // A subclass delivers a frame with m_broadcaster.OnFrame(frame).
  rtc::VideoBroadcaster m_broadcaster;
};
