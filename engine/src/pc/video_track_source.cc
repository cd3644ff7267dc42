/*
 * A base video source that forwards sink registrations to whatever source() returns, and drops
 * them while it returns null. It notifies observers only when the state actually changes.
 */
#include "pc/video_track_source.h"

namespace webrtc {

VideoTrackSource::VideoTrackSource(bool remote) : remote_(remote) {}

void VideoTrackSource::SetState(SourceState new_state) {
  // Setting the state it already has fires no change notification.
  if (state_ == new_state) return;
  state_ = new_state;
  FireOnChanged();
}

void VideoTrackSource::AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink,
                                       const rtc::VideoSinkWants& wants) {
  if (rtc::VideoSourceInterface<VideoFrame>* video_source = source()) {
    video_source->AddOrUpdateSink(sink, wants);
  }
}

void VideoTrackSource::RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) {
  if (rtc::VideoSourceInterface<VideoFrame>* video_source = source()) {
    video_source->RemoveSink(sink);
  }
}

}  // namespace webrtc
