#pragma once

#include <cstdint>
#include <string>

#include "rtp/rtp_packetizer.h"

namespace webrtc::internal {

// Receives the access units of a shared video encoder without GStreamer: a
// viewer whose transport sends RTP itself. The encoder packetizes each frame
// once per payload format, for all the subscribers of that format. Called on
// the encoder's thread (for the replay of a cached group, on the thread that
// subscribes); it must not block.
class EncodedFrameSubscriber {
 public:
  virtual ~EncodedFrameSubscriber() = default;
  // The payload format the subscriber sends ("VP8", "H264", ...); the same
  // for its whole life.
  virtual const std::string& payload_format() const = 0;
  // `timestamp_us`: when the frame was delivered (rtc::TimeMicros); frames of
  // a replayed group come 1 ms apart ending at the time of the replay.
  virtual void OnEncodedFrame(SharedRtpPayloads payloads,
                              bool key_frame,
                              int64_t timestamp_us) = 0;
};

}  // namespace webrtc::internal
