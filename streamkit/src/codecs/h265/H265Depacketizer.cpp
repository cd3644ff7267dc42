/*
 * Turns H.265 RTP payloads into NAL units, each emitted as one frame without a start code. push
 * reads the six-bit type from the two-byte payload header and takes one of three paths. Single
 * units pass through, with their DONL removed when m_useDonl is set. Aggregation packets are cut
 * into their units. Fragmentation units are gathered in m_fragments across calls, and a loss or
 * reset clears them.
 */
#include "codecs/h265/H265Depacketizer.h"

#include "util/ByteReader.h"

namespace streamkit {
namespace {
enum : std::uint8_t { kAggregation = 48, kFragmentation = 49 };
}

void H265Depacketizer::push(const rtp::RtpPacket& packet, bool afterLoss,
                            std::vector<Frame>& frames) {
  if (afterLoss) m_fragments.discard();
  const auto payload = packet.payload;
  // PayloadHdr: |F|   Type    |  LayerId  | TID |
  if (payload.size() < 3) return;
  // The type sits in bits 1..6 of the first byte; e.g. 0x62 gives (0x62 >> 1) & 0x3f = 49, a
  // fragmentation unit.
  const std::uint8_t type = (payload[0] >> 1) & 0x3f;
  const std::size_t donl = m_useDonl ? 2 : 0;
  if (type < kAggregation || type > kFragmentation) {
    // Types 50 and above carry no DONL, so they are kept whole even when DONL is on.
    if (type >= 50 || donl == 0) {
      frames.emplace_back(payload.begin(), payload.end());
    } else if (payload.size() > 2 + donl) {
      Frame frame(payload.begin(), payload.begin() + 2);
      frame.insert(frame.end(), payload.begin() + 2 + static_cast<std::ptrdiff_t>(donl),
                   payload.end());
      frames.push_back(std::move(frame));
    }
    return;
  }
  if (type == kAggregation) {
    // [DONL(16)] size(16) NALU, then { [DOND(8)] size(16) NALU } ...
    std::size_t offset = 2 + donl;
    bool first = true;
    while (true) {
      // Each unit after the first is preceded by a one-byte DOND when DONL is on.
      if (!first) offset += m_useDonl ? 1 : 0;
      first = false;
      if (offset + 2 > payload.size()) return;
      const std::size_t size = readU16(payload, offset);
      offset += 2;
      // A unit shorter than its two-byte NAL header, or one running past the payload, ends the
      // packet; units already emitted stay.
      if (size < 2 || offset + size > payload.size()) return;
      frames.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(offset),
                          payload.begin() + static_cast<std::ptrdiff_t>(offset + size));
      offset += size;
    }
  }
  // FU header |S|E|  FuType   | follows the payload header; DONL only in the first fragment.
  const bool start = payload[2] & 0x80;
  const bool end = payload[2] & 0x40;
  const std::uint8_t fuType = payload[2] & 0x3f;
  std::size_t offset = 3;
  if (start) {
    offset += donl;
    if (offset >= payload.size()) return;
    m_fragments.start();
    // The rebuilt first byte keeps F and the top LayerId bit from the payload header and puts
    // FuType in the type field; the second byte (rest of LayerId, TID) is copied as is.
    m_fragments.frame().push_back(static_cast<std::uint8_t>((payload[0] & 0x81) | (fuType << 1)));
    m_fragments.frame().push_back(payload[1]);
  } else if (!m_fragments.active()) {
    return;
  }
  m_fragments.append(payload.subspan(std::min(offset, payload.size())));
  if (end) m_fragments.finish(frames);
}

}  // namespace streamkit
