/*
 * Strips the VP8 payload descriptor from each RTP payload and joins the rest into frames. A frame
 * starts only at the start of partition 0 and ends at the marker bit.
 */
#include "codecs/vp8/Vp8Depacketizer.h"

namespace streamkit {

std::optional<std::size_t> vp8DescriptorSize(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return std::nullopt;
  std::size_t offset = 1;
  if (payload[0] & 0x80) {
    if (payload.size() < 2) return std::nullopt;
    const std::uint8_t extension = payload[1];
    offset = 2;
    if (extension & 0x80) {
      if (offset >= payload.size()) return std::nullopt;
      // The M bit selects a two-byte 15-bit picture id over a one-byte 7-bit one.
      offset += (payload[offset] & 0x80) ? 2 : 1;
    }
    if (extension & 0x40) ++offset;
    if (extension & 0x30) ++offset;
  }
  if (offset > payload.size()) return std::nullopt;
  return offset;
}

void Vp8Depacketizer::push(const rtp::RtpPacket& packet, bool afterLoss,
                           std::vector<Frame>& frames) {
  if (afterLoss) m_frame.discard();
  const auto descriptor = vp8DescriptorSize(packet.payload);
  if (!descriptor) return;
  const bool startOfPartition = packet.payload[0] & 0x10;
  const bool firstPartition = (packet.payload[0] & 0x07) == 0;
  // Packets that come before a frame's first packet, or after a loss discarded the frame, are
  // skipped until the next frame start.
  if (startOfPartition && firstPartition) {
    m_frame.start();
  } else if (!m_frame.active()) {
    return;
  }
  m_frame.append(packet.payload.subspan(*descriptor));
  if (packet.marker) m_frame.finish(frames);
}

}  // namespace streamkit
