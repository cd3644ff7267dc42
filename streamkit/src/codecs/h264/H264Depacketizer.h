#pragma once

#include "codecs/Depacketizer.h"

namespace streamkit {

// H.264 over RTP (RFC 6184): one NAL unit per frame, without start code. Single NAL unit packets
// pass as they are; STAP-A/B and MTAP16/24 are split into their NAL units; FU-A/B fragments are
// joined behind the NAL header rebuilt from the FU indicator and FU header. A fragmented NAL unit
// that lost a piece is dropped whole. The RTP marker bit is not needed.
class H264Depacketizer : public Depacketizer {
 public:
  void push(const rtp::RtpPacket& packet, bool afterLoss, std::vector<Frame>& frames) override;
  void reset() override { m_fragments.discard(); }

 private:
  FrameAssembler m_fragments;
};

}  // namespace streamkit
