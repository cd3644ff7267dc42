#pragma once

#include <cstddef>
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

// Master key and salt lengths of each profile (RFC 5764 4.1.2, RFC 7714 12).
constexpr size_t SrtpMasterKeyLength(SrtpProfile profile) {
  return profile == SrtpProfile::kAeadAes256Gcm ? 32 : 16;
}
constexpr size_t SrtpMasterSaltLength(SrtpProfile profile) {
  return profile == SrtpProfile::kAeadAes128Gcm ||
                 profile == SrtpProfile::kAeadAes256Gcm
             ? 12
             : 14;
}

constexpr const char* SrtpProfileName(SrtpProfile profile) {
  switch (profile) {
    case SrtpProfile::kAes128CmSha1_80:
      return "SRTP_AES128_CM_SHA1_80";
    case SrtpProfile::kAes128CmSha1_32:
      return "SRTP_AES128_CM_SHA1_32";
    case SrtpProfile::kAeadAes128Gcm:
      return "SRTP_AEAD_AES_128_GCM";
    case SrtpProfile::kAeadAes256Gcm:
      return "SRTP_AEAD_AES_256_GCM";
  }
  return "unknown";
}

}  // namespace webrtc::internal
