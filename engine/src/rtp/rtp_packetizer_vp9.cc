// VP9 (RFC 9628), non-flexible mode with one spatial and temporal layer:
// every packet carries the 3-byte descriptor
//   I=1 P L=0 F=0 B E V=0 Z=0 | M=1 and the 15-bit picture id.
// P marks an inter frame; B and E the first and last packet of the frame.
#include <cstring>

#include "rtp/rtp_packetizer_formats.h"

namespace webrtc::internal {
namespace {

constexpr size_t kDescriptorSize = 3;
constexpr uint8_t kPictureIdPresent = 0x80;  // I
constexpr uint8_t kInterPicture = 0x40;      // P
constexpr uint8_t kStartOfFrame = 0x08;      // B
constexpr uint8_t kEndOfFrame = 0x04;        // E
constexpr uint8_t kLongPictureId = 0x80;     // M

class Vp9Packetizer final : public RtpPacketizer {
 public:
  explicit Vp9Packetizer(size_t max_payload_size)
      : capacity_(max_payload_size - kDescriptorSize),
        picture_id_(RandomPictureId()) {}

  std::vector<RtpPayload> Packetize(std::span<const uint8_t> frame,
                                    bool key_frame) override {
    const EqualFragments fragments(frame.size(), capacity_);
    std::vector<RtpPayload> payloads(fragments.count());
    size_t offset = 0;
    for (size_t i = 0; i < fragments.count(); ++i) {
      const size_t size = fragments.size(i);
      std::vector<uint8_t>& bytes = payloads[i].bytes;
      bytes.resize(kDescriptorSize + size);
      bytes[0] = kPictureIdPresent | (key_frame ? 0 : kInterPicture) |
                 (i == 0 ? kStartOfFrame : 0) |
                 (i + 1 == fragments.count() ? kEndOfFrame : 0);
      bytes[1] = kLongPictureId | static_cast<uint8_t>(picture_id_ >> 8);
      bytes[2] = static_cast<uint8_t>(picture_id_);
      std::memcpy(bytes.data() + kDescriptorSize, frame.data() + offset, size);
      offset += size;
    }
    if (!payloads.empty()) {
      payloads.back().marker = true;
      picture_id_ = (picture_id_ + 1) & 0x7FFF;
    }
    return payloads;
  }

 private:
  const size_t capacity_;
  uint16_t picture_id_;
};

}  // namespace

std::unique_ptr<RtpPacketizer> CreateVp9Packetizer(size_t max_payload_size) {
  if (max_payload_size <= kDescriptorSize)
    return nullptr;
  return std::make_unique<Vp9Packetizer>(max_payload_size);
}

}  // namespace webrtc::internal
