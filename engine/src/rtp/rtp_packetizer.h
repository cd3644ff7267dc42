#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace webrtc::internal {

// The payload of one RTP packet and its marker bit.
struct RtpPayload {
  std::vector<uint8_t> bytes;
  bool marker = false;
};

// The payloads of one frame, made once and then shared, unchanged, by every
// stream that sends the frame (and kept by their NACK histories).
using SharedRtpPayloads = std::shared_ptr<const std::vector<RtpPayload>>;

// Splits one encoded frame into RTP payloads of at most max_payload_size
// bytes, by the codec's payload format:
// - "VP8" (RFC 7741): descriptor with a 15-bit picture id;
// - "VP9" (RFC 9628, non-flexible mode, one spatial layer): picture id, B/E
//   and P flags;
// - "H264" (RFC 6184, packetization-mode 1): Annex B input; single NAL unit
//   packets, STAP-A for small units in front, FU-A for large ones;
// - "H265" (RFC 7798): single NAL unit packets and FUs;
// - "opus", "PCMU", "PCMA", "G722", "L16": the frame as one payload, whatever
//   its size.
// The marker is set on the last payload of a video frame; of audio, on the
// first payload only (the start of the one talkspurt of a stream without
// silence suppression). Codec names are matched in any case. The picture id
// of VP8 and VP9 starts at random and counts frames: one packetizer per
// outgoing stream, or one shared by the viewers of one encoded stream.
class RtpPacketizer {
 public:
  static constexpr size_t kDefaultMaxPayloadSize = 1200;

  // Null for a codec without a payload format here, or a max_payload_size
  // with no room for the payload header and one byte of the frame.
  static std::unique_ptr<RtpPacketizer> Create(const std::string& codec_name,
                                               size_t max_payload_size);
  virtual ~RtpPacketizer() = default;

  virtual std::vector<RtpPayload> Packetize(std::span<const uint8_t> frame,
                                            bool key_frame) = 0;
};

}  // namespace webrtc::internal
