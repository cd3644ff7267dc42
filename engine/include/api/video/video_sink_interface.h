#pragma once

#include "api/video_track_source_constraints.h"

namespace rtc {

// Receives frames from a VideoSourceInterface, on the source's thread.
template <typename VideoFrameT>
class VideoSinkInterface {
 public:
  virtual ~VideoSinkInterface() = default;

  virtual void OnFrame(const VideoFrameT& frame) = 0;

  // A frame was dropped for this sink (for example because its rotation was not applied).
  virtual void OnDiscardedFrame() {}

  virtual void OnConstraintsChanged(const webrtc::VideoTrackSourceConstraints& /*constraints*/) {}
};

}  // namespace rtc
