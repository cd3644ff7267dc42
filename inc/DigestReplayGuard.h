#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

// The parameters of a "Digest ..." Authorization header (RFC 7616 section 3.4), names in lower
// case, quotes removed. Empty when the header is not a Digest one.
std::map<std::string, std::string> parseDigestAuthorization(std::string_view header);

// Stops the replay of Digest credentials that the HTTP library alone accepts: a nonce is used
// within its lifetime only, its nonce count must grow with every request (RFC 7616 section
// 3.4.5), and the header must have been made for the request's own target. The password itself is
// still checked by the library. Safe to call from several threads.
class DigestReplayGuard {
 public:
  enum class Verdict { kNotDigest, kAccepted, kMalformed, kUriMismatch, kReplayed, kExpired };
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit DigestReplayGuard(std::chrono::seconds lifetime = std::chrono::minutes(5),
                             size_t capacity = 65536, Clock clock = &std::chrono::steady_clock::now);

  // `target` is the request target as sent: path, and "?" with the query when there is one.
  Verdict check(std::string_view authorization, std::string_view target);

 private:
  struct NonceUse {
    std::chrono::steady_clock::time_point firstSeen;
    uint32_t lastCount = 0;
  };

  const std::chrono::seconds m_lifetime;
  const size_t m_capacity;
  const Clock m_clock;
  std::mutex m_mutex;
  std::map<std::string, NonceUse> m_nonces;
  std::deque<std::string> m_order;  // the nonces of m_nonces, oldest first
};

const char* toString(DigestReplayGuard::Verdict verdict);
