#include "transport/remote_ssrc_gate.h"

#include <algorithm>

#include "p2p/base/byte_io.h"

namespace webrtc::internal {
namespace {

bool Contains(const std::vector<uint32_t>& ssrcs, uint32_t ssrc) {
  return std::find(ssrcs.begin(), ssrcs.end(), ssrc) != ssrcs.end();
}

}  // namespace

void RemoteSsrcGate::Name(std::span<const uint32_t> ssrcs) {
  for (const uint32_t ssrc : ssrcs) {
    if (named_.size() >= kMaxNamed)
      return;
    if (!Contains(named_, ssrc))
      named_.push_back(ssrc);
  }
}

bool RemoteSsrcGate::Known(uint32_t ssrc) const {
  return Contains(named_, ssrc) || Contains(learned_, ssrc);
}

bool RemoteSsrcGate::MayPass(uint32_t ssrc) const {
  return Known(ssrc) || learned_.size() < kMaxLearned;
}

bool RemoteSsrcGate::Learn(uint32_t ssrc) {
  if (Known(ssrc))
    return true;
  if (learned_.size() >= kMaxLearned)
    return false;
  learned_.push_back(ssrc);
  return true;
}

bool RemoteSsrcGate::TakeRtcp(int64_t now_ms) {
  return rtcp_budget_.Take(now_ms);
}

bool RemoteSsrcGate::AdmitDatagram(std::span<const uint8_t> head,
                                   int64_t now_ms) {
  // RTP and RTCP are version 2: a first byte of 128 to 191 (RFC 7983).
  if (head.empty() || head[0] < 128 || head[0] > 191)
    return true;
  // RTCP packet types are 192 to 223 (RFC 5761).
  const bool rtcp = head.size() >= 2 && head[1] >= 192 && head[1] <= 223;
  uint32_t ssrc = 0;
  if (!rtcp)
    return ReadRtpSsrc(head, &ssrc) && Admit(ssrc);
  return ReadRtcpSenderSsrc(head, &ssrc) && MayPass(ssrc) &&
         TakeRtcp(now_ms) && Learn(ssrc);
}

bool ReadRtpSsrc(std::span<const uint8_t> packet, uint32_t* ssrc) {
  if (packet.size() < 12)
    return false;
  *ssrc = cricket::internal::ReadBE32(packet.data() + 8);
  return true;
}

bool ReadRtcpSenderSsrc(std::span<const uint8_t> packet, uint32_t* ssrc) {
  if (packet.size() < 8)
    return false;
  *ssrc = cricket::internal::ReadBE32(packet.data() + 4);
  return true;
}

}  // namespace webrtc::internal
