/*
 * Decides, per SSRC, which SRTP and SRTCP packets a connection lets through to its decoder. SSRCs
 * named by descriptions always pass; any other SSRC needs one of kMaxLearned slots, shared between
 * learned SSRCs and unconfirmed holds. AdmitDatagram expires stale holds, checks the SSRC and the
 * RTCP rate, and charges a new SSRC to its token bucket before holding a slot. LearnDecoded then
 * turns a hold into a learned entry once the decoder has authenticated a packet. Datagrams that
 * are not RTP or RTCP pass untouched.
 */
#include "transport/remote_ssrc_gate.h"

#include <algorithm>

#include "p2p/base/byte_io.h"

namespace webrtc::internal {
namespace {

bool Contains(const std::vector<uint32_t>& ssrcs, uint32_t ssrc) {
  return std::find(ssrcs.begin(), ssrcs.end(), ssrc) != ssrcs.end();
}

// RTP and RTCP are version 2: a first byte of 128 to 191 (RFC 7983).
bool IsRtpOrRtcp(std::span<const uint8_t> head) {
  return !head.empty() && head[0] >= 128 && head[0] <= 191;
}

// RTCP packet types are 192 to 223 (RFC 5761).
bool IsRtcp(std::span<const uint8_t> head) {
  return head.size() >= 2 && head[1] >= 192 && head[1] <= 223;
}

// The SSRC a packet is keyed by, whichever of the two it is.
bool ReadKeySsrc(std::span<const uint8_t> head, uint32_t* ssrc) {
  return IsRtcp(head) ? ReadRtcpSenderSsrc(head, ssrc)
                      : ReadRtpSsrc(head, ssrc);
}

}  // namespace

void RemoteSsrcGate::Name(std::span<const uint32_t> ssrcs) {
  for (const uint32_t ssrc : ssrcs) {
    // Once named_ is full, the rest of this call and of any later call are ignored; duplicates
    // take no room.
    if (named_.size() >= kMaxNamed)
      return;
    if (!Contains(named_, ssrc))
      named_.push_back(ssrc);
  }
}

bool RemoteSsrcGate::Known(uint32_t ssrc) const {
  return Contains(named_, ssrc) || Contains(learned_, ssrc);
}

bool RemoteSsrcGate::Holds(uint32_t ssrc) const {
  return std::any_of(unconfirmed_.begin(), unconfirmed_.end(),
                     [ssrc](const HeldSlot& slot) { return slot.ssrc == ssrc; });
}

bool RemoteSsrcGate::MayPass(uint32_t ssrc) const {
  return Known(ssrc) || Holds(ssrc) || TakenSlots() < kMaxLearned;
}

bool RemoteSsrcGate::Learn(uint32_t ssrc) {
  if (Known(ssrc))
    return true;
  const auto held =
      std::find_if(unconfirmed_.begin(), unconfirmed_.end(),
                   [ssrc](const HeldSlot& slot) { return slot.ssrc == ssrc; });
  // A held SSRC moves from unconfirmed_ to learned_, so the slot count is unchanged. Example: 5
  // learned and 3 held is 8 taken; learning a held one keeps 8, while a new one gets false.
  if (held != unconfirmed_.end())
    unconfirmed_.erase(held);
  else if (TakenSlots() >= kMaxLearned)
    return false;
  learned_.push_back(ssrc);
  return true;
}

void RemoteSsrcGate::Hold(uint32_t ssrc, int64_t now_ms) {
  unconfirmed_.push_back({ssrc, now_ms});
}

void RemoteSsrcGate::FreeUnconfirmed(int64_t now_ms) {
  std::erase_if(unconfirmed_, [now_ms](const HeldSlot& slot) {
    // Example: a slot held at 1000 ms is freed by a call at 2000 ms or later.
    return now_ms - slot.since_ms >= kUnconfirmedSlotMs;
  });
}

bool RemoteSsrcGate::TakeRtcp(int64_t now_ms) {
  return rtcp_budget_.Take(now_ms);
}

bool RemoteSsrcGate::AdmitDatagram(std::span<const uint8_t> head,
                                   int64_t now_ms) {
  if (!IsRtpOrRtcp(head))
    return true;
  // Expiry comes first, so MayPass below already sees the room it frees.
  FreeUnconfirmed(now_ms);
  uint32_t ssrc = 0;
  // The RTCP budget is spent only by packets whose SSRC may pass; a packet too short to hold an
  // SSRC is refused.
  if (!ReadKeySsrc(head, &ssrc) || !MayPass(ssrc) ||
      (IsRtcp(head) && !TakeRtcp(now_ms))) {
    return false;
  }
  // Only a wholly new SSRC costs the new-SSRC budget.
  if (Known(ssrc) || Holds(ssrc))
    return true;
  if (!new_ssrc_budget_.Take(now_ms))
    return false;
  Hold(ssrc, now_ms);
  return true;
}

void RemoteSsrcGate::LearnDecoded(std::span<const uint8_t> head) {
  uint32_t ssrc = 0;
  // A false from Learn (no room) is ignored; the SSRC then stays unlearned.
  if (IsRtpOrRtcp(head) && ReadKeySsrc(head, &ssrc))
    Learn(ssrc);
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
