#pragma once

#include <ostream>

namespace webrtc {

// The numbers are part of logs ("3" key, "4" delta).
enum class VideoFrameType {
  kEmptyFrame = 0,
  kVideoFrameKey = 3,
  kVideoFrameDelta = 4,
};

inline const char* VideoFrameTypeToString(VideoFrameType type) {
  switch (type) {
    case VideoFrameType::kEmptyFrame:
      return "empty";
    case VideoFrameType::kVideoFrameKey:
      return "key";
    case VideoFrameType::kVideoFrameDelta:
      return "delta";
  }
  return "";
}

// Logs print the number, as they do for the engine's other enums.
inline std::ostream& operator<<(std::ostream& os, VideoFrameType type) {
  return os << static_cast<int>(type);
}

}  // namespace webrtc
