#pragma once

#include <optional>

#include "codecs/Depacketizer.h"

namespace streamkit {

// Length of the VP8 payload descriptor (RFC 7741 section 4.2), nullopt when malformed:
//   |X|R|N|S|R| PID | [|I|L|T|K| RSV |] [|M| PictureID (7/15)|] [TL0PICIDX] [|TID|Y| KEYIDX |]
std::optional<std::size_t> vp8DescriptorSize(std::span<const std::uint8_t> payload);

// VP8 over RTP (RFC 7741): a frame starts at S=1 with partition 0 and ends at the marker bit.
class Vp8Depacketizer : public Depacketizer {
 public:
  void push(const rtp::RtpPacket& packet, bool afterLoss, std::vector<Frame>& frames) override;
  void reset() override { m_frame.discard(); }

 private:
  FrameAssembler m_frame;
};

}  // namespace streamkit
