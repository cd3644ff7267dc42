#pragma once

#include <map>

#include "codecs/Depacketizer.h"
#include "codecs/jpeg/JpegHeader.h"

namespace streamkit {

// JPEG over RTP (RFC 2435): rebuilds each frame as a complete JPEG image. The header is made in
// front of the first fragment (offset 0) from the packet's type, size, Q and restart interval,
// with the in-band quantization tables (Q >= 128) or the default ones scaled by Q; fragments are
// appended in offset order; the frame ends at the RTP marker bit and gets an EOI if it has none.
// A frame with a missing fragment is dropped. `width`/`height` (from a=x-dimensions) stand in for
// sizes the 8-bit header fields cannot carry.
class JpegDepacketizer : public Depacketizer {
 public:
  JpegDepacketizer(unsigned width = 0, unsigned height = 0) : m_width(width), m_height(height) {}
  void push(const rtp::RtpPacket& packet, bool afterLoss, std::vector<Frame>& frames) override;
  void reset() override { m_frame.discard(); }

 private:
  bool startFrame(std::span<const std::uint8_t> payload, std::size_t& offset);

  unsigned m_width;
  unsigned m_height;
  FrameAssembler m_frame;
  std::size_t m_headerSize = 0;
  // In-band tables by Q, for frames that refer to earlier ones (table length 0).
  std::map<unsigned, std::vector<std::uint8_t>> m_tablesByQ;
};

}  // namespace streamkit
