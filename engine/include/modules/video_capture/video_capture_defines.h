/*
 * Pixel format codes and the capture settings record (size, maximum frame rate, format,
 * interlacing), whose equality compares every member.
 */
#pragma once

#include <cstdint>

namespace webrtc {

// Pixel formats a capture device may deliver.
enum class VideoType {
  kUnknown,
  kI420,
  kIYUV,
  kRGB24,
  kARGB,
  kRGB565,
  kYUY2,
  kYV12,
  kUYVY,
  kMJPEG,
  kNV21,
  kBGRA,
  kNV12,
};

struct VideoCaptureCapability {
  int32_t width = 0;
  int32_t height = 0;
  int32_t maxFPS = 0;
  VideoType videoType = VideoType::kUnknown;
  bool interlaced = false;

  bool operator==(const VideoCaptureCapability& other) const = default;
};

}  // namespace webrtc
