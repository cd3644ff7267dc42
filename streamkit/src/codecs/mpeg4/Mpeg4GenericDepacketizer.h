#pragma once

#include "codecs/Depacketizer.h"

namespace streamkit {

// MPEG4-GENERIC (RFC 3640), e.g. AAC in mode AAC-hbr: one access unit per frame. The AU header
// section gives each AU's size (`sizeLength` bits) and index fields (`indexLength` for the first,
// `indexDeltaLength` for the others). An AU larger than one packet is joined up to the marker bit.
// Without AU headers (sizeLength 0) each payload is one AU.
class Mpeg4GenericDepacketizer : public Depacketizer {
 public:
  Mpeg4GenericDepacketizer(unsigned sizeLength, unsigned indexLength, unsigned indexDeltaLength)
      : m_sizeLength(sizeLength),
        m_indexLength(indexLength),
        m_indexDeltaLength(indexDeltaLength) {}
  void push(const rtp::RtpPacket& packet, bool afterLoss, std::vector<Frame>& frames) override;
  void reset() override { m_fragment.discard(); }

 private:
  unsigned m_sizeLength;
  unsigned m_indexLength;
  unsigned m_indexDeltaLength;
  FrameAssembler m_fragment;
  std::size_t m_fragmentSize = 0;  // full size of the AU being joined
};

}  // namespace streamkit
