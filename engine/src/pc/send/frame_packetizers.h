#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rtp/rtp_packetizer.h"

namespace webrtc::internal {

// The payloads of one frame made so far, by payload format.
using PayloadsByFormat = std::vector<std::pair<std::string, SharedRtpPayloads>>;

// Packetizes the frames of one shared encoder for the viewers that send RTP
// themselves: each frame once per payload format, however many viewers send
// it. One packetizer per format, so that the picture ids of VP8 and VP9 count
// on from frame to frame. Not thread-safe: the encoder holds its lock.
class FramePacketizers {
 public:
  // The payloads of `frame` in `format`: from `made` when this frame was
  // already packetized in that format, else made now and added to it. Null
  // for a format without a packetizer, or a frame that gives no payload.
  SharedRtpPayloads Payloads(const std::string& format,
                             std::span<const uint8_t> frame,
                             bool key_frame,
                             PayloadsByFormat& made);

 private:
  // Null for a format without a packetizer: looked up once.
  RtpPacketizer* PacketizerFor(const std::string& format);

  std::map<std::string, std::unique_ptr<RtpPacketizer>> packetizers_;
};

}  // namespace webrtc::internal
