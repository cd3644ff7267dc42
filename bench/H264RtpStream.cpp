/*
 * Builds the RTP packets of one group of pictures once, then hands them out in an endless loop.
 * The constructor sizes each slice from the shape's bit rate and passes every NAL unit to
 * addNalUnit. addNalUnit either wraps the unit whole or cuts it into FU-A fragments. addPacket
 * puts a 12-byte header in front and adds to the byte total. next() writes the sequence number and
 * timestamp into the stored template just before returning it, so the same templates serve every
 * repetition.
 */
#include "H264RtpStream.h"

#include <algorithm>

namespace bench {
namespace {

constexpr std::size_t kRtpHeaderSize = 12;
constexpr std::uint8_t kFuA = 28;

// Stand-in for entropy-coded slice data: the depacketizer never looks inside.
std::vector<std::uint8_t> noise(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) {
    // Linear congruential step; the high byte is kept because the low bits of a generator modulo
    // 2^32 repeat with short periods.
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

std::vector<std::uint8_t> nalUnit(std::uint8_t header, std::size_t size, std::uint32_t seed) {
  // At least two bytes, so that nal[0] exists even when a computed slice size rounds down to 0 or
  // 1.
  std::vector<std::uint8_t> nal = noise(std::max<std::size_t>(size, 2), seed);
  nal[0] = header;
  return nal;
}

void putU16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

void putU32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

H264RtpStream::H264RtpStream(const H264StreamShape& shape) : m_shape(shape) {
  // Payload budget of one group of pictures, less an estimate of the RTP headers.
  const double gopBytes = static_cast<double>(shape.bitrate) / 8.0 * gopSeconds();
  // Takes away the per-packet overhead, assuming full FU-A packets: with maxPayload 1200,
  // 1200/1214 of the bytes are payload.
  const double payloadBytes =
      gopBytes * static_cast<double>(shape.maxPayload) /
      static_cast<double>(shape.maxPayload + kRtpHeaderSize + 2);  // FU-A header too
  // Example at 20 Mbit/s, gop 30, 30 fps: gopBytes 2,500,000, payload about 2,471,170, unit about
  // 74,884 per P slice and about 299,536 for the IDR (weight 4).
  const double unit = payloadBytes / (shape.gop - 1 + shape.idrWeight);

  for (unsigned picture = 0; picture < shape.gop; ++picture) {
    if (picture == 0) {
      // lastOfPicture is false, so only the slice that follows carries the marker.
      addNalUnit(nalUnit(0x67, 16, 1), picture, false);  // SPS
      addNalUnit(nalUnit(0x68, 5, 2), picture, false);   // PPS
      addNalUnit(nalUnit(0x65, static_cast<std::size_t>(unit * shape.idrWeight), 3), picture,
                 true);
    } else {
      addNalUnit(nalUnit(0x41, static_cast<std::size_t>(unit), 3 + picture), picture, true);
    }
  }
}

void H264RtpStream::addNalUnit(std::span<const std::uint8_t> nal, unsigned picture,
                               bool lastOfPicture) {
  // Counted once per NAL unit, however many fragments it needs, to match what the receiver
  // delivers.
  ++m_nalUnitsPerGop;
  if (nal.size() <= m_shape.maxPayload) {
    addPacket({nal.begin(), nal.end()}, picture, lastOfPicture, true);
    return;
  }
  // The FU indicator keeps the F and NRI bits of the original header; the header byte itself is
  // not copied, because the loop starts at offset 1.
  const std::uint8_t indicator = static_cast<std::uint8_t>((nal[0] & 0xe0) | kFuA);
  const std::uint8_t type = nal[0] & 0x1f;
  // Two bytes of each payload go to the FU indicator and header. A 74,883-byte slice leaves 74,882
  // bytes, which become 63 fragments of 1198 bytes, the last one 606 bytes.
  const std::size_t piece = m_shape.maxPayload - 2;
  for (std::size_t offset = 1; offset < nal.size(); offset += piece) {
    const std::size_t size = std::min(piece, nal.size() - offset);
    const bool first = offset == 1;
    const bool last = offset + size == nal.size();
    std::vector<std::uint8_t> payload = {
        indicator,
        static_cast<std::uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type)};
    payload.insert(payload.end(), nal.begin() + static_cast<std::ptrdiff_t>(offset),
                   nal.begin() + static_cast<std::ptrdiff_t>(offset + size));
    // The marker is set only on the final fragment of the picture's last NAL unit, and endsNalUnit
    // only on the final fragment.
    addPacket(std::move(payload), picture, last && lastOfPicture, last);
  }
}

void H264RtpStream::addPacket(std::vector<std::uint8_t> payload, unsigned picture,
                              bool endsPicture, bool endsNalUnit) {
  std::vector<std::uint8_t> bytes(kRtpHeaderSize);
  // Version 2, no padding, extension or CSRCs; bytes 2 to 7 stay zero until next() fills them in.
  bytes[0] = 0x80;
  bytes[1] = static_cast<std::uint8_t>((endsPicture ? 0x80 : 0) | kPayloadType);
  putU32(&bytes[8], kSsrc);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  // Counts the header too, so bytesPerGop is the number of bytes sent on the wire.
  m_bytesPerGop += bytes.size();
  m_packets.push_back(Template{std::move(bytes), picture, endsPicture, endsNalUnit});
}

H264RtpStream::Packet H264RtpStream::next() {
  Template& packet = m_packets[m_index];
  // Picture numbers keep rising across repetitions. At 30 fps, for example, picture 31 gets
  // 31*3000 = 93,000 ticks; the 32-bit cast wraps as RTP timestamps do.
  const std::uint64_t pictureNumber = m_gopCount * m_shape.gop + packet.picture;
  putU16(&packet.bytes[2], m_sequenceNumber++);
  putU32(&packet.bytes[4], static_cast<std::uint32_t>(pictureNumber * 90000 / m_shape.fps));
  if (++m_index == m_packets.size()) {
    m_index = 0;
    ++m_gopCount;
  }
  // The span points into the stored template, which is overwritten when the loop comes back round
  // to it.
  return Packet{packet.bytes, packet.endsPicture, packet.endsNalUnit};
}

}  // namespace bench
