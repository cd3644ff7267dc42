#pragma once

#include "codecs/Depacketizer.h"

namespace streamkit {

// H.265 over RTP (RFC 7798): one NAL unit per frame, without start code. Single NAL unit packets
// pass; aggregation packets (48) are split; fragmentation units (49) are joined behind the
// rebuilt two-byte NAL header. With `useDonl` (sprop-max-don-diff or sprop-depack-buf-nalus > 0)
// the DONL/DOND fields are skipped. PACI packets (50) pass as one opaque unit.
class H265Depacketizer : public Depacketizer {
 public:
  explicit H265Depacketizer(bool useDonl) : m_useDonl(useDonl) {}
  void push(const rtp::RtpPacket& packet, bool afterLoss, std::vector<Frame>& frames) override;
  void reset() override { m_fragments.discard(); }

 private:
  bool m_useDonl;
  FrameAssembler m_fragments;
};

}  // namespace streamkit
