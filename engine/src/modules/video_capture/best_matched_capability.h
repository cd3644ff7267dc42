#pragma once

#include <cstdint>
#include <vector>

#include "modules/video_capture/video_capture_defines.h"

namespace webrtc::internal {

// The index of the capability closest to the request, or -1. A request
// without a width or a height names nothing to match (-1). Otherwise the
// closest height not below the request wins (or, when every capability is
// lower, the tallest), then likewise the width, then the frame rate, then the
// cheaper format to convert; the first listed wins a tie.
int32_t BestMatchedCapability(
    const std::vector<VideoCaptureCapability>& capabilities,
    const VideoCaptureCapability& requested);

}  // namespace webrtc::internal
