#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/video_capture/video_capture_defines.h"

namespace webrtc::internal {

// The V4L2 pixel formats capture understands, in the order they are
// preferred, and their sizes in memory.
inline constexpr uint32_t kV4l2PreferredFormats[] = {
    0x32315559,  // YU12 (I420)
    0x56595559,  // YUYV
    0x3231564e,  // NV12
    0x59565955,  // UYVY
    0x47504a4d,  // MJPG
};

VideoType V4l2VideoType(uint32_t pixel_format);
// 0 for a type without a V4L2 format here.
uint32_t V4l2PixelFormat(VideoType type);
bool V4l2IsCompressed(uint32_t pixel_format);
// Bytes of one row of the first plane; 0 for compressed formats.
size_t V4l2BytesPerLine(uint32_t pixel_format, int width);
// Bytes of a whole frame with rows of bytes_per_line (0: the packed size).
size_t V4l2FrameSize(uint32_t pixel_format,
                     int width,
                     int height,
                     size_t bytes_per_line = 0);

}  // namespace webrtc::internal
