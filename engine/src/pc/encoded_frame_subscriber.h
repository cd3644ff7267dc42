#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace webrtc::internal {

// Receives the access units of a shared video encoder without GStreamer: a
// viewer whose transport packetizes them itself. Called on the encoder's
// thread (for the replay of a cached group, on the thread that subscribes);
// it must not block. The frame is shared by every subscriber and never
// changes.
class EncodedFrameSubscriber {
 public:
  virtual ~EncodedFrameSubscriber() = default;
  // `timestamp_us`: when the frame was delivered (rtc::TimeMicros); frames of
  // a replayed group come 1 ms apart ending at the time of the replay.
  virtual void OnEncodedFrame(
      std::shared_ptr<const std::vector<uint8_t>> frame,
      bool key_frame,
      int64_t timestamp_us) = 0;
};

}  // namespace webrtc::internal
