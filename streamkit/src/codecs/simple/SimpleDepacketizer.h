#pragma once

#include "codecs/Depacketizer.h"

namespace streamkit {

// Payloads that need no unpacking: each RTP payload is one frame (audio codecs and the codecs
// that nobody here decodes), or, with `untilMarker`, the payloads up to the marker bit form one
// frame (e.g. ONVIF metadata).
class SimpleDepacketizer : public Depacketizer {
 public:
  explicit SimpleDepacketizer(bool untilMarker = false) : m_untilMarker(untilMarker) {}
  void push(const rtp::RtpPacket& packet, bool afterLoss, std::vector<Frame>& frames) override;
  void reset() override { m_frame.discard(); }

 private:
  bool m_untilMarker;
  bool m_lostInFrame = false;
  FrameAssembler m_frame;
};

}  // namespace streamkit
