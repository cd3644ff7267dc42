#include "codecs/h264/H264Depacketizer.h"

#include "util/ByteReader.h"

namespace streamkit {
namespace {

enum : std::uint8_t { kStapA = 24, kStapB = 25, kMtap16 = 26, kMtap24 = 27, kFuA = 28, kFuB = 29 };

// Aggregation units from `offset` on: [size(16)] [extra bytes] [NAL unit] ... (RFC 6184 5.7).
// `extra` is 0 for STAP, 3 for MTAP16 (DOND + TS offset), 4 for MTAP24. A unit that overruns
// the packet ends the packet.
void splitAggregate(std::span<const std::uint8_t> payload, std::size_t offset, std::size_t extra,
                    std::vector<Frame>& frames) {
  while (offset + 2 <= payload.size()) {
    const std::size_t size = readU16(payload, offset);
    offset += 2;
    if (size < extra + 1 || offset + size > payload.size()) return;
    const auto unit = payload.subspan(offset + extra, size - extra);
    frames.emplace_back(unit.begin(), unit.end());
    offset += size;
  }
}

}  // namespace

void H264Depacketizer::push(const rtp::RtpPacket& packet, bool afterLoss,
                            std::vector<Frame>& frames) {
  if (afterLoss) m_fragments.discard();
  const auto payload = packet.payload;
  if (payload.empty()) return;
  const std::uint8_t type = payload[0] & 0x1f;
  if (type >= 1 && type <= 23) {
    frames.emplace_back(payload.begin(), payload.end());
    return;
  }
  switch (type) {
    case kStapA:
      splitAggregate(payload, 1, 0, frames);
      return;
    case kStapB:
      splitAggregate(payload, 3, 0, frames);
      return;  // DON(16) first
    case kMtap16:
      splitAggregate(payload, 3, 3, frames);
      return;  // DONB(16) first
    case kMtap24:
      splitAggregate(payload, 3, 4, frames);
      return;
    case kFuA:
    case kFuB: {
      // FU indicator |F|NRI|Type| then FU header |S|E|R|Type| (then DON(16) for FU-B).
      const std::size_t headerSize = type == kFuA ? 2 : 4;
      if (payload.size() <= headerSize) return;
      const bool start = payload[1] & 0x80;
      const bool end = payload[1] & 0x40;
      if (start) {
        m_fragments.start();
        m_fragments.frame().push_back(
            static_cast<std::uint8_t>((payload[0] & 0xe0) | (payload[1] & 0x1f)));
      } else if (!m_fragments.active()) {
        return;  // the start of this NAL unit was lost
      }
      m_fragments.append(payload.subspan(headerSize));
      if (end) m_fragments.finish(frames);
      return;
    }
    default:
      return;  // 0, 30, 31: reserved
  }
}

}  // namespace streamkit
