/*
 * Picks a payload format by codec name and holds what the format packetizers share: a split into
 * near-equal fragments, a random starting picture id, and the audio packetizer. Create checks the
 * four video names first, then the audio names, all without regard to case, and passes
 * max_payload_size on to the video factories, which can refuse it; audio ignores the size. Any
 * other name gives null.
 */
#include "rtp/rtp_packetizer.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <string_view>

#include "rtp/rtp_packetizer_formats.h"

namespace webrtc::internal {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The size test comes first so that std::equal never reads past the end of b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower takes an unsigned char value; a negative char would be undefined behaviour.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Audio frames go whole in one packet each (RFC 3551, RFC 7587). The marker
// starts a talkspurt: the stream sends no silence gaps of its own (no DTX),
// so only its first packet is marked.
class AudioPacketizer final : public RtpPacketizer {
 public:
  std::vector<RtpPayload> Packetize(std::span<const uint8_t> frame,
                                    bool /*key_frame*/) override {
    // Exactly one payload per call, even for an empty frame, which gives one payload of zero
    // bytes.
    std::vector<RtpPayload> payloads(1);
    payloads[0].bytes.assign(frame.begin(), frame.end());
    // first_ belongs to this packetizer, so only the first frame it ever packetizes is marked.
    payloads[0].marker = first_;
    first_ = false;
    return payloads;
  }

 private:
  bool first_ = true;
};

}  // namespace

// For 2500 bytes at capacity 1196: count is (2500 + 1195) / 1196 = 3, base 833, one longer, so
// sizes 834, 833, 833. Zero total or capacity leaves count at 0, and the packetizers then produce
// no payloads.
EqualFragments::EqualFragments(size_t total, size_t capacity) {
  if (total == 0 || capacity == 0)
    return;
  count_ = (total + capacity - 1) / capacity;
  base_size_ = total / count_;
  longer_count_ = total % count_;
}

uint16_t RandomPictureId() {
  std::random_device device;
  // Keeps the low 15 bits, 0 to 32767, as the 15-bit picture id field requires.
  return static_cast<uint16_t>(device() & 0x7FFF);
}

std::unique_ptr<RtpPacketizer> CreateAudioPacketizer() {
  return std::make_unique<AudioPacketizer>();
}

std::unique_ptr<RtpPacketizer> RtpPacketizer::Create(
    const std::string& codec_name,
    size_t max_payload_size) {
  if (EqualsIgnoringCase(codec_name, "VP8"))
    return CreateVp8Packetizer(max_payload_size);
  if (EqualsIgnoringCase(codec_name, "VP9"))
    return CreateVp9Packetizer(max_payload_size);
  if (EqualsIgnoringCase(codec_name, "H264"))
    return CreateH264Packetizer(max_payload_size);
  if (EqualsIgnoringCase(codec_name, "H265"))
    return CreateH265Packetizer(max_payload_size);
  // Reached only after no video name matched; max_payload_size plays no part here.
  for (const std::string_view audio : {"opus", "PCMU", "PCMA", "G722", "L16"}) {
    if (EqualsIgnoringCase(codec_name, audio))
      return CreateAudioPacketizer();
  }
  return nullptr;
}

}  // namespace webrtc::internal
