// Any packet that arrives: unprotecting it must stay inside it. Any plain
// packet we send: protecting and unprotecting it must give it back whole.
// The first byte picks the profile and RTP or RTCP; the rest is the packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "transport/srtp_session.h"

using namespace webrtc::internal;  // NOLINT: a fuzz target, not a header

namespace {

constexpr SrtpProfile kProfiles[] = {
    SrtpProfile::kAes128CmSha1_80, SrtpProfile::kAes128CmSha1_32,
    SrtpProfile::kAeadAes128Gcm, SrtpProfile::kAeadAes256Gcm};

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096)
    return 0;
  const SrtpProfile profile = kProfiles[data[0] % 4];
  const bool rtcp = (data[0] & 0x04) != 0;
  const std::vector<uint8_t> packet(data + 1, data + size);
  std::string error;
  auto sender = SrtpSession::Create(Keys(profile),
                                    SrtpSession::Direction::kOutbound, &error);
  auto receiver = SrtpSession::Create(Keys(profile),
                                      SrtpSession::Direction::kInbound, &error);
  if (!sender || !receiver)
    return 0;  // a build without the SRTP library

  std::vector<uint8_t> received = packet;
  const bool accepted = rtcp ? receiver->UnprotectRtcp(&received)
                             : receiver->UnprotectRtp(&received);
  if (accepted && received.size() > packet.size())
    abort();

  std::vector<uint8_t> sent = packet;
  if (!(rtcp ? sender->ProtectRtcp(&sent) : sender->ProtectRtp(&sent)))
    return 0;
  if (sent.size() > packet.size() + SrtpSession::kMaxOverhead)
    abort();
  auto fresh_receiver = SrtpSession::Create(
      Keys(profile), SrtpSession::Direction::kInbound, &error);
  if (!(rtcp ? fresh_receiver->UnprotectRtcp(&sent)
             : fresh_receiver->UnprotectRtp(&sent)) ||
      sent != packet) {
    abort();
  }
  return 0;
}
