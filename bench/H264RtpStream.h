#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bench {

// The shape of a synthetic H.264 camera stream: one slice per picture, an IDR picture with its
// SPS and PPS at the start of every group of pictures, the IDR `idrWeight` times the size of a
// P picture, sized so that the RTP packets (header included) carry `bitrate` bits per second.
struct H264StreamShape {
  std::uint64_t bitrate = 20'000'000;
  unsigned fps = 30;
  unsigned gop = 30;
  std::size_t maxPayload = 1200;  // RTP payload bytes per packet
  unsigned idrWeight = 4;
};

// RTP packets (payload type 96, 90 kHz) of that stream, built once for one group of pictures and
// replayed for ever: each next() rewrites the sequence number and timestamp in place so that the
// receiver sees one continuous stream. Small NAL units travel as single NAL unit packets, slices
// as FU-A fragments.
class H264RtpStream {
 public:
  static constexpr std::uint8_t kPayloadType = 96;
  static constexpr std::uint32_t kSsrc = 0x5eed1234;

  explicit H264RtpStream(const H264StreamShape& shape);

  struct Packet {
    std::span<const std::uint8_t> bytes;
    bool endsPicture;   // marker bit: last packet of a picture
    bool endsNalUnit;   // the receiver completes a NAL unit with this packet
  };
  // The next packet; its bytes stay valid until the next call.
  Packet next();

  std::size_t packetsPerGop() const { return m_packets.size(); }
  std::size_t nalUnitsPerGop() const { return m_nalUnitsPerGop; }
  std::size_t bytesPerGop() const { return m_bytesPerGop; }
  double gopSeconds() const { return static_cast<double>(m_shape.gop) / m_shape.fps; }
  // Packets per second at the shape's bit rate.
  double packetRate() const { return static_cast<double>(packetsPerGop()) / gopSeconds(); }
  const H264StreamShape& shape() const { return m_shape; }

 private:
  struct Template {
    std::vector<std::uint8_t> bytes;
    unsigned picture;  // index in the group of pictures
    bool endsPicture;
    bool endsNalUnit;
  };
  void addNalUnit(std::span<const std::uint8_t> nal, unsigned picture, bool lastOfPicture);
  void addPacket(std::vector<std::uint8_t> payload, unsigned picture, bool endsPicture,
                 bool endsNalUnit);

  H264StreamShape m_shape;
  std::vector<Template> m_packets;
  std::size_t m_nalUnitsPerGop = 0;
  std::size_t m_bytesPerGop = 0;
  std::size_t m_index = 0;
  std::uint64_t m_gopCount = 0;
  std::uint16_t m_sequenceNumber = 0;
};

}  // namespace bench
