#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "transport/token_bucket.h"

namespace webrtc::internal {

// The remote SSRCs one connection lets through to its SRTP decoder, and the
// RTCP it handles per second. Every new SSRC costs the decoder a stream (and
// a walk over its streams for each later packet), so a peer gets the SSRCs
// its description names (up to kMaxNamed) and the first kMaxLearned others
// under which a packet authenticated: a receive-only browser reports under
// SSRCs of its own choosing that no description names. Packets of any other
// SSRC are dropped before they are unprotected. Both paths (the shared
// transport and the per-viewer pipeline) use it. Not thread-safe.
//
// Where the decoder lies beyond the caller's sight (the pipeline's), a packet
// of a new SSRC holds a slot while it travels there; the slot is the SSRC's
// once a packet under it comes out authenticated (Learn), and freed after
// kUnconfirmedSlotMs otherwise, so that forged packets cannot keep the peer's
// own SSRCs out. That decoder keeps a stream (about 3 KB) for every SSRC it
// was given, authenticated or not, as long as the connection lasts: new
// SSRCs get there at most kNewSsrcsPerSecond on average.
class RemoteSsrcGate {
 public:
  static constexpr size_t kMaxNamed = 32;
  static constexpr size_t kMaxLearned = 8;
  // Browsers send a report a second per stream and feedback (NACK, PLI,
  // transport feedback) at tens a second; a burst of a full second's worth
  // may come at once.
  static constexpr int kMaxRtcpPerSecond = 200;
  // A packet reaches the decoder within milliseconds of passing the gate; a
  // slot held this long without one authenticating was taken by forgeries.
  static constexpr int64_t kUnconfirmedSlotMs = 1000;
  // New SSRCs passed on to that decoder: kMaxLearned at once, then this many
  // a second.
  static constexpr int kNewSsrcsPerSecond = 1;

  RemoteSsrcGate() = default;

  // The SSRCs a remote description names; the first kMaxNamed count.
  void Name(std::span<const uint32_t> ssrcs);
  // Whether a packet of `ssrc` may be unprotected: named, learned, holding a
  // slot, or room is left to learn it.
  bool MayPass(uint32_t ssrc) const;
  // Takes `ssrc` among the learned ones once its packet authenticated. False
  // when there is no room.
  bool Learn(uint32_t ssrc);
  // MayPass and Learn at once, for a packet that authenticated.
  bool Admit(uint32_t ssrc) { return MayPass(ssrc) && Learn(ssrc); }
  // One RTCP packet arrived at `now_ms`: false when it is over the rate.
  bool TakeRtcp(int64_t now_ms);
  // For a decoder this gate cannot see into: whether a datagram from the
  // peer, of which `head` holds at least the first 12 bytes (or all of a
  // shorter one), goes on to it. SRTP and SRTCP by MayPass (and TakeRtcp),
  // holding a slot for a new SSRC until LearnDecoded confirms it; anything
  // else (DTLS) passes.
  bool AdmitDatagram(std::span<const uint8_t> head, int64_t now_ms);
  // What came out of that decoder, authenticated (an RTP or RTCP packet, of
  // which `head` holds at least the first 12 bytes): learns its SSRC.
  void LearnDecoded(std::span<const uint8_t> head);

  size_t learned_count() const { return learned_.size(); }
  size_t unconfirmed_count() const { return unconfirmed_.size(); }

 private:
  struct HeldSlot {
    uint32_t ssrc;
    int64_t since_ms;
  };

  bool Known(uint32_t ssrc) const;
  bool Holds(uint32_t ssrc) const;
  size_t TakenSlots() const { return learned_.size() + unconfirmed_.size(); }
  // A new SSRC's packet passes on: it holds a slot from `now_ms`.
  void Hold(uint32_t ssrc, int64_t now_ms);
  void FreeUnconfirmed(int64_t now_ms);

  std::vector<uint32_t> named_;
  std::vector<uint32_t> learned_;
  std::vector<HeldSlot> unconfirmed_;
  TokenBucket new_ssrc_budget_{kMaxLearned, kNewSsrcsPerSecond};
  TokenBucket rtcp_budget_{kMaxRtcpPerSecond, kMaxRtcpPerSecond};
};

// The SSRC an SRTP or SRTCP packet is keyed by (RTP: the source's; RTCP: the
// sender's, in the first packet of a compound), or nothing for a packet too
// short to hold one.
bool ReadRtpSsrc(std::span<const uint8_t> packet, uint32_t* ssrc);
bool ReadRtcpSenderSsrc(std::span<const uint8_t> packet, uint32_t* ssrc);

}  // namespace webrtc::internal
