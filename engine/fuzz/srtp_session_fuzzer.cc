// SRTP sessions of both directions with keys the target knows, so that the
// receiver's success path runs on every packet the sender protected. The
// first byte picks the profile; then each packet is a flags byte and the
// plain packet (two bytes of length first):
//   0x01 RTCP instead of RTP
//   0x02 the protected packet is tampered with (a position and a nonzero XOR
//        follow the flags): it must not unprotect
//   0x04 delivered twice: the copy must fail the replay check
//   0x08 handed to the receiver as it is, unprotected (an attacker's packet)
// A packet that unprotects must give back the plain packet whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "transport/srtp_session.h"

using namespace webrtc::internal;  // NOLINT: a fuzz target, not a header

namespace {

constexpr SrtpProfile kProfiles[] = {
    SrtpProfile::kAes128CmSha1_80, SrtpProfile::kAes128CmSha1_32,
    SrtpProfile::kAeadAes128Gcm, SrtpProfile::kAeadAes256Gcm};
constexpr int kMaxPackets = 64;

SrtpKeyingMaterial Keys(SrtpProfile profile) {
  SrtpKeyingMaterial keys;
  keys.profile = profile;
  const size_t length =
      SrtpMasterKeyLength(profile) + SrtpMasterSaltLength(profile);
  for (size_t i = 0; i < length; ++i) {
    keys.local_key_and_salt.push_back(static_cast<uint8_t>(i));
    keys.remote_key_and_salt.push_back(static_cast<uint8_t>(i));
  }
  return keys;
}

bool Unprotect(SrtpSession& session, bool rtcp, std::vector<uint8_t>* packet) {
  return rtcp ? session.UnprotectRtcp(packet) : session.UnprotectRtp(packet);
}

// An attacker's packet: whatever the receiver makes of it stays inside it.
void DeliverRaw(SrtpSession& receiver, bool rtcp,
                const std::vector<uint8_t>& packet) {
  std::vector<uint8_t> received = packet;
  if (Unprotect(receiver, rtcp, &received) && received.size() > packet.size())
    abort();
}

void SendAndReceive(SrtpSession& sender, SrtpSession& receiver, uint8_t flags,
                    const std::vector<uint8_t>& plain, fuzz::FuzzInput& input) {
  const bool rtcp = flags & 0x01;
  std::vector<uint8_t> sent = plain;
  if (!(rtcp ? sender.ProtectRtcp(&sent) : sender.ProtectRtp(&sent)))
    return;
  if (sent.size() > plain.size() + SrtpSession::kMaxOverhead)
    abort();
  if (flags & 0x02) {
    const size_t at = input.TakeU16() % sent.size();
    const uint8_t change = input.TakeByte() | 0x01;
    sent[at] ^= change;
    std::vector<uint8_t> tampered = sent;
    if (Unprotect(receiver, rtcp, &tampered))
      abort();  // authentication covers every byte
    sent[at] ^= change;
  }
  std::vector<uint8_t> received = sent;
  if (Unprotect(receiver, rtcp, &received) && received != plain)
    abort();
  if (flags & 0x04) {
    received = sent;
    if (Unprotect(receiver, rtcp, &received))
      abort();  // a replay
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384)
    return 0;
  fuzz::FuzzInput input(data, size);
  const SrtpKeyingMaterial keys = Keys(kProfiles[input.TakeByte() % 4]);
  std::string error;
  auto sender =
      SrtpSession::Create(keys, SrtpSession::Direction::kOutbound, &error);
  auto receiver =
      SrtpSession::Create(keys, SrtpSession::Direction::kInbound, &error);
  if (!sender || !receiver)
    return 0;  // a build without the SRTP library
  for (int i = 0; i < kMaxPackets && !input.empty(); ++i) {
    const uint8_t flags = input.TakeByte();
    const std::span<const uint8_t> bytes = input.TakeLengthPrefixed();
    const std::vector<uint8_t> packet(bytes.begin(), bytes.end());
    if (flags & 0x08)
      DeliverRaw(*receiver, flags & 0x01, packet);
    else
      SendAndReceive(*sender, *receiver, flags, packet, input);
  }
  return 0;
}
