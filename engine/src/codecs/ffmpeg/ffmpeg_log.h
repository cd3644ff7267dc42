#pragma once

namespace webrtc::internal {

// libavcodec complains on standard error about every damaged slice or frame; from the first
// call on, its messages go to our log at verbose level instead. Every FFmpeg codec calls it.
void RouteFfmpegLogsOnce();

}  // namespace webrtc::internal
