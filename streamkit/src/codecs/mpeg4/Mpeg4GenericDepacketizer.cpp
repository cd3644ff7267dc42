/*
 * Splits MPEG4-GENERIC RTP payloads into access units, each emitted as one frame. push reads the
 * AU header section with BitReader to collect the AU sizes, then cuts the data section by them. A
 * single AU too big for its packet is started in m_fragment, with its full size kept in
 * m_fragmentSize. Later packets append to it until that size or the marker bit is reached.
 */
#include "codecs/mpeg4/Mpeg4GenericDepacketizer.h"

#include "util/ByteReader.h"

namespace streamkit {
namespace {

// Reads big-endian bit fields.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> data) : m_data(data) {}
  // Returns false without moving the position when asked for more than 32 bits or more bits than
  // remain.
  bool read(unsigned bits, std::uint32_t& value) {
    if (bits > 32 || m_position + bits > m_data.size() * 8) return false;
    value = 0;
    for (unsigned i = 0; i < bits; ++i, ++m_position) {
      value = (value << 1) | ((m_data[m_position / 8] >> (7 - m_position % 8)) & 1u);
    }
    return true;
  }

 private:
  std::span<const std::uint8_t> m_data;
  std::size_t m_position = 0;
};

}  // namespace

// | AU-headers-length (16 bits, in bits) | AU-header ... | padding to a byte | AU data ... |
void Mpeg4GenericDepacketizer::push(const rtp::RtpPacket& packet, bool afterLoss,
                                    std::vector<Frame>& frames) {
  if (afterLoss) m_fragment.discard();
  const auto payload = packet.payload;
  if (m_sizeLength == 0) {
    if (!payload.empty()) frames.emplace_back(payload.begin(), payload.end());
    return;
  }
  if (payload.size() < 2) return;
  const std::size_t headerBits = readU16(payload, 0);
  // The length counts bits; e.g. 16 header bits with sizeLength 13 and indexLength 3 take 2 bytes
  // and hold one AU header.
  const std::size_t headerBytes = (headerBits + 7) / 8;
  if (2 + headerBytes > payload.size()) return;
  BitReader headers(payload.subspan(2, headerBytes));
  std::vector<std::size_t> sizes;
  std::size_t bitsRead = 0;
  // Index fields are read too, so that the next size starts on the right bit; only the sizes are
  // kept.
  while (bitsRead + m_sizeLength <= headerBits) {
    std::uint32_t size = 0, index = 0;
    const unsigned indexBits = sizes.empty() ? m_indexLength : m_indexDeltaLength;
    if (!headers.read(m_sizeLength, size) || !headers.read(indexBits, index)) break;
    bitsRead += m_sizeLength + indexBits;
    sizes.push_back(size);
  }
  auto data = payload.subspan(2 + headerBytes);

  if (m_fragment.active()) {
    // Continuation of a fragmented AU: the packet holds one AU header and the next piece.
    m_fragment.append(data);
    // A joined AU is emitted only when it reaches exactly the announced size; one that is short at
    // the marker, or that grows past the size, is dropped.
    if (packet.marker || m_fragment.frame().size() >= m_fragmentSize) {
      if (m_fragment.frame().size() == m_fragmentSize) {
        m_fragment.finish(frames);
      } else {
        m_fragment.discard();
      }
    }
    return;
  }
  for (const std::size_t size : sizes) {
    if (size <= data.size()) {
      frames.emplace_back(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
      data = data.subspan(size);
    } else if (sizes.size() == 1 && !packet.marker) {
      m_fragmentSize = size;
      m_fragment.start();
      m_fragment.append(data);
      return;
    } else {
      return;  // an AU that overruns the packet
    }
  }
}

}  // namespace streamkit
