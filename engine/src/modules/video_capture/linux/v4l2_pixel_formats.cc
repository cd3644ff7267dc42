/*
 * Maps between V4L2 pixel formats and the engine's video types. Also gives the row and frame sizes
 * the converter checks buffers against.
 */
#include "modules/video_capture/linux/v4l2_pixel_formats.h"

#include <linux/videodev2.h>

namespace webrtc::internal {

VideoType V4l2VideoType(uint32_t pixel_format) {
  switch (pixel_format) {
    case V4L2_PIX_FMT_YUV420:
      return VideoType::kI420;
    case V4L2_PIX_FMT_YUYV:
      return VideoType::kYUY2;
    case V4L2_PIX_FMT_NV12:
      return VideoType::kNV12;
    case V4L2_PIX_FMT_UYVY:
      return VideoType::kUYVY;
    case V4L2_PIX_FMT_MJPEG:
    // Both JPEG variants map to kMJPEG; the reverse mapping gives only V4L2_PIX_FMT_MJPEG.
    case V4L2_PIX_FMT_JPEG:
      return VideoType::kMJPEG;
    default:
      return VideoType::kUnknown;
  }
}

uint32_t V4l2PixelFormat(VideoType type) {
  switch (type) {
    case VideoType::kI420:
      return V4L2_PIX_FMT_YUV420;
    case VideoType::kYUY2:
      return V4L2_PIX_FMT_YUYV;
    case VideoType::kNV12:
      return V4L2_PIX_FMT_NV12;
    case VideoType::kUYVY:
      return V4L2_PIX_FMT_UYVY;
    case VideoType::kMJPEG:
      return V4L2_PIX_FMT_MJPEG;
    default:
      return 0;
  }
}

bool V4l2IsCompressed(uint32_t pixel_format) {
  return pixel_format == V4L2_PIX_FMT_MJPEG || pixel_format == V4L2_PIX_FMT_JPEG;
}

size_t V4l2BytesPerLine(uint32_t pixel_format, int width) {
  // A negative width counts as 0, so the sizes come out as 0 rather than wrapping.
  const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  switch (pixel_format) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
      // Packed 4:2:2 formats hold two bytes per pixel.
      return w * 2;
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_NV12:
      // Planar and semi-planar formats hold one byte per pixel in the Y plane.
      return w;
    default:
      return 0;
  }
}

size_t V4l2FrameSize(uint32_t pixel_format,
                     int width,
                     int height,
                     size_t bytes_per_line) {
  if (bytes_per_line == 0)
    bytes_per_line = V4l2BytesPerLine(pixel_format, width);
  const size_t h = height > 0 ? static_cast<size_t>(height) : 0;
  // Chroma rows round up for odd heights, so 481 rows give 241.
  const size_t chroma_rows = (h + 1) / 2;
  switch (pixel_format) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
      return bytes_per_line * h;
    case V4L2_PIX_FMT_YUV420:
      // Two chroma planes of half the stride, rounded up.
      return bytes_per_line * h + 2 * ((bytes_per_line + 1) / 2) * chroma_rows;
    case V4L2_PIX_FMT_NV12:
      // For NV12 at 640x480 with rows of 640, the frame is 307200 + 640 * 240 = 460800 bytes.
      return bytes_per_line * h + bytes_per_line * chroma_rows;
    default:
      return 0;
  }
}

}  // namespace webrtc::internal
