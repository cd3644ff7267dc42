/*
 * Strips the VP9 payload descriptor from each RTP payload and joins the rest into frames between
 * the B and E bits. vp9DescriptorSize walks the optional descriptor fields in order and returns
 * their total length. push uses that length to skip the descriptor before appending to m_frame,
 * which a loss or reset clears.
 */
#include "codecs/vp9/Vp9Depacketizer.h"

namespace streamkit {

std::optional<std::size_t> vp9DescriptorSize(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return std::nullopt;
  const std::uint8_t flags = payload[0];
  const bool hasPictureId = flags & 0x80;
  const bool interPredicted = flags & 0x40;
  const bool hasLayers = flags & 0x20;
  const bool flexible = flags & 0x10;
  const bool hasScalability = flags & 0x02;
  std::size_t offset = 1;
  // need checks that a byte about to be read still fits. Fields that are only skipped are checked
  // by the final test.
  const auto need = [&](std::size_t bytes) { return offset + bytes <= payload.size(); };
  if (hasPictureId) {
    if (!need(1)) return std::nullopt;
    offset += (payload[offset] & 0x80) ? 2 : 1;  // M bit: 15-bit picture id
  }
  // Layer indices take one byte in flexible mode and two, with TL0PICIDX, otherwise.
  if (hasLayers) offset += flexible ? 1 : 2;  // TID|U|SID|D [TL0PICIDX]
  if (flexible && interPredicted) {
    // Up to three reference differences, each |P_DIFF(7)|N|.
    for (int i = 0; i < 3; ++i) {
      if (!need(1)) return std::nullopt;
      // The N bit says another reference difference follows; at most three are read.
      const bool more = payload[offset] & 0x01;
      ++offset;
      if (!more) break;
    }
  }
  if (hasScalability) {
    // |N_S(3)|Y|G|-|-|-| [width(16) height(16)] x (N_S+1) [N_G (G) x {|TID|U|R(2)|-|-| P_DIFF x R}]
    if (!need(1)) return std::nullopt;
    const std::uint8_t ss = payload[offset++];
    // N_S counts the layers minus one; e.g. ss 0x50 gives 3 layers and, with Y set, 12 bytes of
    // sizes.
    const std::size_t spatialLayers = (ss >> 5) + 1;
    if (ss & 0x10) offset += 4 * spatialLayers;
    if (ss & 0x08) {
      if (!need(1)) return std::nullopt;
      const std::size_t groups = payload[offset++];
      for (std::size_t i = 0; i < groups; ++i) {
        if (!need(1)) return std::nullopt;
        // R in bits 2..3 gives the number of one-byte P_DIFF fields that follow this group's byte.
        const std::size_t references = (payload[offset] >> 2) & 0x03;
        offset += 1 + references;
      }
    }
  }
  if (offset > payload.size()) return std::nullopt;
  return offset;
}

void Vp9Depacketizer::push(const rtp::RtpPacket& packet, bool afterLoss,
                           std::vector<Frame>& frames) {
  if (afterLoss) m_frame.discard();
  const auto descriptor = vp9DescriptorSize(packet.payload);
  if (!descriptor) return;
  // B marks a frame's first packet and restarts any unfinished frame; E marks its last packet.
  const bool begin = packet.payload[0] & 0x08;
  const bool end = packet.payload[0] & 0x04;
  if (begin) {
    m_frame.start();
  } else if (!m_frame.active()) {
    return;
  }
  m_frame.append(packet.payload.subspan(*descriptor));
  if (end) m_frame.finish(frames);
}

}  // namespace streamkit
