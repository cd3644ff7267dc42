#pragma once

#include <optional>

#include "codecs/Depacketizer.h"

namespace streamkit {

// Length of the VP9 payload descriptor (RFC 9628 section 4.2) at the start of `payload`, or
// nullopt when it is malformed or runs past the payload:
//   |I|P|L|F|B|E|V|Z|  then [picture id 7/15 bits] [layer indices] [P_DIFF...] [scalability
//   structure]
std::optional<std::size_t> vp9DescriptorSize(std::span<const std::uint8_t> payload);

// VP9 over RTP (RFC 9628): one frame per delivery, the payloads from the packet with the B bit to
// the packet with the E bit. A frame that lost a packet is dropped.
class Vp9Depacketizer : public Depacketizer {
 public:
  void push(const rtp::RtpPacket& packet, bool afterLoss, std::vector<Frame>& frames) override;
  void reset() override { m_frame.discard(); }

 private:
  FrameAssembler m_frame;
};

}  // namespace streamkit
