#pragma once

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

}  // namespace webrtc
