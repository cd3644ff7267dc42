/*
 * Turns one captured V4L2 buffer into an I420 picture with libyuv, after checking the buffer's
 * size against what the format needs. For the planar formats, the plane offsets are derived from
 * bytes_per_line and height.
 */
#include "modules/video_capture/linux/v4l2_frame_converter.h"

#include <libyuv.h>
#include <linux/videodev2.h>

#include "modules/video_capture/linux/v4l2_pixel_formats.h"

namespace webrtc::internal {

rtc::scoped_refptr<I420Buffer> ConvertV4l2Frame(const uint8_t* data,
                                                size_t bytes_used,
                                                uint32_t pixel_format,
                                                int width,
                                                int height,
                                                size_t bytes_per_line,
                                                I420BufferPool* pool) {
  if (!data || width <= 0 || height <= 0 || width > 16384 || height > 16384)
    return nullptr;
  // A value of 0 means the driver gave no stride, so the packed row size is used, for example 1280
  // for YUYV at 640 wide.
  if (bytes_per_line == 0)
    bytes_per_line = V4l2BytesPerLine(pixel_format, width);
  // Compressed pictures have no fixed size, so only raw formats are checked. A raw row must be at
  // least as long as the packed row, and the buffer must hold every plane.
  if (!V4l2IsCompressed(pixel_format) &&
      (bytes_per_line < V4l2BytesPerLine(pixel_format, width) ||
       bytes_used < V4l2FrameSize(pixel_format, width, height, bytes_per_line)))
    return nullptr;
  rtc::scoped_refptr<I420Buffer> out = pool ? pool->CreateBuffer(width, height)
                                            : I420Buffer::Create(width, height);
  uint8_t* y = out->MutableDataY();
  uint8_t* u = out->MutableDataU();
  uint8_t* v = out->MutableDataV();
  const int sy = out->StrideY();
  const int su = out->StrideU();
  const int sv = out->StrideV();
  const int stride = static_cast<int>(bytes_per_line);
  int result = -1;
  switch (pixel_format) {
    case V4L2_PIX_FMT_YUYV:
      result = libyuv::YUY2ToI420(data, stride, y, sy, u, su, v, sv, width,
                                  height);
      break;
    case V4L2_PIX_FMT_UYVY:
      result = libyuv::UYVYToI420(data, stride, y, sy, u, su, v, sv, width,
                                  height);
      break;
    case V4L2_PIX_FMT_NV12:
      // The interleaved chroma plane starts right after the Y plane and uses the same stride.
      result = libyuv::NV12ToI420(data, stride, data + bytes_per_line * height,
                                  stride, y, sy, u, su, v, sv, width, height);
      break;
    case V4L2_PIX_FMT_YUV420: {
      // For 640x480 with rows of 640, U starts at 307200 and chroma rows are 320 bytes, so V
      // starts at 307200 + 320 * 240 = 384000.
      const uint8_t* src_u = data + bytes_per_line * height;
      const size_t chroma_stride = (bytes_per_line + 1) / 2;
      const uint8_t* src_v =
          src_u + chroma_stride * static_cast<size_t>((height + 1) / 2);
      result = libyuv::I420Copy(data, stride, src_u,
                                static_cast<int>(chroma_stride), src_v,
                                static_cast<int>(chroma_stride), y, sy, u, su,
                                v, sv, width, height);
      break;
    }
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: {
      // The size is read from the JPEG header before decoding; a header that cannot be parsed also
      // drops the frame.
      int jpeg_width = 0;
      int jpeg_height = 0;
      // A picture of another size than negotiated is not scaled into place.
      if (libyuv::MJPGSize(data, bytes_used, &jpeg_width, &jpeg_height) != 0 ||
          jpeg_width != width || jpeg_height != height)
        return nullptr;
      result = libyuv::MJPGToI420(data, bytes_used, y, sy, u, su, v, sv, width,
                                  height, width, height);
      break;
    }
    default:
      return nullptr;
  }
  // Any libyuv failure yields null, and the picture taken for it is not returned.
  return result == 0 ? out : nullptr;
}

}  // namespace webrtc::internal
