#include "codecs/jpeg/JpegDepacketizer.h"

#include "util/ByteReader.h"

namespace streamkit {

// Main JPEG header (RFC 2435 section 3.1), 8 bytes:
// | type-specific (8) |            fragment offset (24)              |
// |     type (8)      |   Q (8)   |  width/8 (8)  |  height/8 (8)    |
// then a restart marker header for types 64..127 (section 3.1.7):
// |     restart interval (16)     |F|L|      restart count (14)      |
// then, in the first fragment for Q >= 128, the quantization table header (section 3.1.8):
// |     MBZ (8)   | precision (8) |          length (16)             |  tables...
bool JpegDepacketizer::startFrame(std::span<const std::uint8_t> payload, std::size_t& offset) {
  const unsigned type = payload[4];
  const unsigned q = payload[5];
  jpeg::FrameParameters parameters;
  parameters.type = type;
  parameters.width = payload[6] != 0 ? payload[6] * 8u : m_width;
  parameters.height = payload[7] != 0 ? payload[7] * 8u : m_height;
  if (parameters.width == 0 || parameters.height == 0) return false;
  if (type >= 64) parameters.restartInterval = readU16(payload, 8);

  std::array<jpeg::QuantTable, 2> defaults{};
  std::vector<std::uint8_t> inBand;
  if (q >= 128) {
    if (offset + 4 > payload.size()) return false;
    const unsigned precision = payload[offset + 1];
    const std::size_t length = readU16(payload, offset + 2);
    offset += 4;
    if (offset + length > payload.size()) return false;
    if (length > 0) {
      if (precision != 0 || length % 64 != 0) return false;  // 16-bit tables are not baseline
      inBand.assign(payload.begin() + static_cast<std::ptrdiff_t>(offset),
                    payload.begin() + static_cast<std::ptrdiff_t>(offset + length));
      offset += length;
      m_tablesByQ[q] = inBand;
    } else {
      const auto cached = m_tablesByQ.find(q);
      if (cached == m_tablesByQ.end()) return false;
      inBand = cached->second;
    }
    parameters.quantTables = inBand;
  } else {
    defaults = jpeg::defaultQuantTables(q);
    parameters.quantTables = std::span<const std::uint8_t>(defaults[0].data(), 128);
  }
  m_frame.start();
  m_frame.frame() = jpeg::buildJpegHeader(parameters);
  m_headerSize = m_frame.frame().size();
  return true;
}

void JpegDepacketizer::push(const rtp::RtpPacket& packet, bool afterLoss,
                            std::vector<Frame>& frames) {
  if (afterLoss) m_frame.discard();
  const auto payload = packet.payload;
  if (payload.size() < 8) return;
  const unsigned type = payload[4];
  if ((type & 0x3f) > 1 || type >= 128) return;  // only the two baseline layouts are defined
  const std::uint32_t fragmentOffset = readU24(payload, 1);
  std::size_t offset = 8;
  if (type >= 64) {
    if (payload.size() < 12) return;
    offset = 12;
  }
  if (fragmentOffset == 0) {
    if (!startFrame(payload, offset)) {
      m_frame.discard();
      return;
    }
  } else if (!m_frame.active() || m_frame.frame().size() - m_headerSize != fragmentOffset) {
    m_frame.discard();  // a fragment is missing
    return;
  }
  m_frame.append(payload.subspan(offset));
  if (!packet.marker || !m_frame.active()) return;
  Frame& image = m_frame.frame();
  if (image.size() < 2 || image[image.size() - 2] != 0xff || image.back() != 0xd9) {
    image.push_back(0xff);
    image.push_back(0xd9);  // EOI
  }
  m_frame.finish(frames);
}

}  // namespace streamkit
