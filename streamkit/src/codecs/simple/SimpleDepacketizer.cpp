/*
 * Passes RTP payloads through as frames, either one per packet or, with m_untilMarker, joined in
 * m_frame up to the marker bit.
 */
#include "codecs/simple/SimpleDepacketizer.h"

namespace streamkit {

void SimpleDepacketizer::push(const rtp::RtpPacket& packet, bool afterLoss,
                              std::vector<Frame>& frames) {
  if (!m_untilMarker) {
    if (!packet.payload.empty()) frames.emplace_back(packet.payload.begin(), packet.payload.end());
    return;
  }
  // A loss anywhere in the frame marks it until the marker, which then drops the frame and clears
  // the flag.
  if (afterLoss) m_lostInFrame = true;
  if (!m_frame.active()) m_frame.start();
  m_frame.append(packet.payload);
  if (packet.marker) {
    if (m_lostInFrame) {
      m_frame.discard();
    } else {
      m_frame.finish(frames);
    }
    m_lostInFrame = false;
  }
}

}  // namespace streamkit
