/*
 * Makes and checks stateless TURN nonces. A nonce is 16 hex digits of the big-endian issue time in
 * milliseconds, then 16 hex digits of the first 8 bytes of an HMAC-SHA256 over those time bytes,
 * keyed with a random 32-byte secret. IsValid recomputes the signature from the time written in
 * the nonce, so an edited time or a nonce from another instance fails the comparison.
 */
#include "p2p/base/turn_nonce.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "rtc_base/checks.h"

namespace cricket::internal {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHex(const uint8_t* bytes, size_t size, std::string* out) {
  for (size_t i = 0; i < size; ++i) {
    out->push_back(kHexDigits[bytes[i] >> 4]);
    out->push_back(kHexDigits[bytes[i] & 0xF]);
  }
}

// Accepts lowercase hex only, matching AppendHex. Its one caller passes exactly 16 digits, so the
// 64-bit value cannot overflow.
bool ParseHex64(std::string_view text, uint64_t* value) {
  *value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    *value = (*value << 4) | static_cast<uint64_t>(digit);
  }
  return true;
}

}  // namespace

TurnNonce::TurnNonce() {
  // Construction aborts when OpenSSL cannot supply random bytes for the secret.
  RTC_CHECK(RAND_bytes(secret_.data(), static_cast<int>(secret_.size())) == 1)
      << "no random source for TURN nonces";
}

std::string TurnNonce::Sign(uint64_t issued_ms) const {
  uint8_t time_bytes[8];
  for (int i = 0; i < 8; ++i)
    time_bytes[i] = static_cast<uint8_t>(issued_ms >> (56 - 8 * i));
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
       time_bytes, sizeof(time_bytes), digest, &length);
  std::string nonce;
  nonce.reserve(kSize);
  AppendHex(time_bytes, sizeof(time_bytes), &nonce);
  // Only 8 of the 32 digest bytes are kept, giving 16 + 16 = 32 characters, which is kSize.
  AppendHex(digest, 8, &nonce);
  return nonce;
}

std::string TurnNonce::Generate(int64_t now_ms) const {
  return Sign(static_cast<uint64_t>(now_ms));
}

bool TurnNonce::IsValid(std::string_view nonce, int64_t now_ms) const {
  uint64_t issued_ms = 0;
  if (nonce.size() != kSize || !ParseHex64(nonce.substr(0, 16), &issued_ms))
    return false;
  const std::string expected = Sign(issued_ms);
  // A constant-time comparison, so the response time does not depend on how many leading
  // characters matched.
  if (CRYPTO_memcmp(expected.data(), nonce.data(), kSize) != 0)
    return false;
  const int64_t age_ms = now_ms - static_cast<int64_t>(issued_ms);
  // A future issue time, which gives a negative age, is refused as well as one more than an hour
  // old.
  return age_ms >= 0 && age_ms <= kLifetimeMs;
}

}  // namespace cricket::internal
