#pragma once

#include <cstdint>
#include <vector>

namespace webrtc::internal {

// SRTP protection profiles of DTLS-SRTP (RFC 5764, RFC 7714), by their
// registry numbers.
enum class SrtpProfile : uint16_t {
  kAes128CmSha1_80 = 0x0001,
  kAes128CmSha1_32 = 0x0002,
  kAeadAes128Gcm = 0x0007,
  kAeadAes256Gcm = 0x0008,
};

// What a finished DTLS handshake gives SRTP: the negotiated profile and the
// master key followed by the master salt of each side.
struct SrtpKeyingMaterial {
  SrtpProfile profile = SrtpProfile::kAes128CmSha1_80;
  std::vector<uint8_t> local_key_and_salt;   // protects what we send
  std::vector<uint8_t> remote_key_and_salt;  // what the peer sends
};

}  // namespace webrtc::internal
