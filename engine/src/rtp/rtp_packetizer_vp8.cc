// VP8 (RFC 7741): every packet carries the 4-byte descriptor
//   X=1 N=0 S PID=0 | I=1 | M=1 and the 15-bit picture id.
#include <cstring>

#include "rtp/rtp_packetizer_formats.h"

namespace webrtc::internal {
namespace {

constexpr size_t kDescriptorSize = 4;
constexpr uint8_t kExtended = 0x80;     // X
constexpr uint8_t kStartOfFrame = 0x10; // S (with PID 0)
constexpr uint8_t kPictureIdPresent = 0x80;  // I
constexpr uint8_t kLongPictureId = 0x80;     // M

class Vp8Packetizer final : public RtpPacketizer {
 public:
  // CreateVp8Packetizer only builds this when max_payload_size exceeds the descriptor, so
  // capacity_ is at least 1 and the subtraction cannot wrap.
  explicit Vp8Packetizer(size_t max_payload_size)
      : capacity_(max_payload_size - kDescriptorSize),
        picture_id_(RandomPictureId()) {}

  std::vector<RtpPayload> Packetize(std::span<const uint8_t> frame,
                                    bool /*key_frame*/) override {
    // With max_payload_size 1200, capacity_ is 1196, and a 2500-byte frame becomes payloads of 4 +
    // 834, 4 + 833 and 4 + 833 bytes.
    const EqualFragments fragments(frame.size(), capacity_);
    std::vector<RtpPayload> payloads(fragments.count());
    size_t offset = 0;
    for (size_t i = 0; i < fragments.count(); ++i) {
      const size_t size = fragments.size(i);
      std::vector<uint8_t>& bytes = payloads[i].bytes;
      bytes.resize(kDescriptorSize + size);
      // S marks only the first packet of the frame; every packet repeats the same picture id.
      bytes[0] = kExtended | (i == 0 ? kStartOfFrame : 0);
      bytes[1] = kPictureIdPresent;
      // The upper 7 bits of the id go next to the M bit, the lower 8 into the fourth byte.
      bytes[2] = kLongPictureId | static_cast<uint8_t>(picture_id_ >> 8);
      bytes[3] = static_cast<uint8_t>(picture_id_);
      std::memcpy(bytes.data() + kDescriptorSize, frame.data() + offset, size);
      offset += size;
    }
    // An empty frame yields no payloads and leaves the picture id where it was.
    if (!payloads.empty()) {
      payloads.back().marker = true;
      // The id wraps from 32767 to 0.
      picture_id_ = (picture_id_ + 1) & 0x7FFF;
    }
    return payloads;
  }

 private:
  const size_t capacity_;
  uint16_t picture_id_;
};

}  // namespace

std::unique_ptr<RtpPacketizer> CreateVp8Packetizer(size_t max_payload_size) {
  // Equal to the descriptor size would leave a capacity of 0, which EqualFragments turns into no
  // payloads at all.
  if (max_payload_size <= kDescriptorSize)
    return nullptr;
  return std::make_unique<Vp8Packetizer>(max_payload_size);
}

}  // namespace webrtc::internal
