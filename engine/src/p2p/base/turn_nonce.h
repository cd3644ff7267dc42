#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace cricket::internal {

// Nonces of the TURN server's long-term credentials (RFC 5389 section 10.2):
// the issue time and an HMAC of it under a per-server secret, in hex, so the
// server keeps no per-client state and a client cannot forge or extend one.
class TurnNonce {
 public:
  static constexpr int64_t kLifetimeMs = 60 * 60 * 1000;
  static constexpr size_t kSize = 32;

  // A fresh random secret.
  TurnNonce();

  std::string Generate(int64_t now_ms) const;
  // Issued by this server and not older than kLifetimeMs.
  bool IsValid(std::string_view nonce, int64_t now_ms) const;

 private:
  std::string Sign(uint64_t issued_ms) const;

  std::array<uint8_t, 32> secret_{};
};

}  // namespace cricket::internal
