/*
 * Parses HTTP Digest Authorization headers and refuses replayed or stale credentials. check
 * requires nonce, uri and nc and compares uri with the request target. Then, under m_mutex, it
 * looks the nonce up in m_nonces, which keeps the nonce's first-seen time and highest count, while
 * m_order holds nonces in arrival order for eviction once m_capacity is reached. A nonce expires
 * m_lifetime after it is first seen, and its count must strictly grow.
 */
#include "DigestReplayGuard.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

std::string_view trimLeft(std::string_view text) {
  // Commas are skipped as well as blanks, so this also steps past the separator between
  // parameters.
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == ',')) {
    text.remove_prefix(1);
  }
  return text;
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// nc is exactly eight hexadecimal digits (RFC 7616 section 3.4).
bool parseNonceCount(const std::string& text, uint32_t& count) {
  if (text.size() != 8) return false;
  // from_chars takes no sign or 0x prefix, and the end check refuses trailing text: "0000000a"
  // gives 10, "0000000g" fails.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count, 16);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

// auth-param = token "=" ( token / quoted-string ), separated by commas (RFC 7235 section 2.1).
std::map<std::string, std::string> parseDigestAuthorization(std::string_view header) {
  std::map<std::string, std::string> params;
  constexpr std::string_view kScheme = "digest ";
  // The scheme match is case-insensitive and needs the space; "Basic ..." yields an empty map.
  if (header.size() < kScheme.size() || lowerCase(header.substr(0, kScheme.size())) != kScheme) {
    return params;
  }
  std::string_view rest = trimLeft(header.substr(kScheme.size()));
  while (!rest.empty()) {
    const size_t equals = rest.find('=');
    // A segment with no '=' or an empty name ends parsing, keeping the parameters already read.
    if (equals == std::string_view::npos || equals == 0) break;
    std::string name = lowerCase(rest.substr(0, equals));
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == ' '; }),
               name.end());
    rest.remove_prefix(equals + 1);
    std::string value;
    // Quoted values unescape backslashes, so nonce="a\"b" gives a"b; an unterminated quote takes
    // the rest of the header.
    if (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      size_t i = 0;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value += rest[i];
      }
      rest.remove_prefix(std::min(rest.size(), i + 1));
    } else {
      const size_t end = rest.find(',');
      value = std::string(rest.substr(0, end));
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // emplace keeps the first of duplicate names.
    params.emplace(std::move(name), std::move(value));
    rest = trimLeft(rest);
  }
  return params;
}

DigestReplayGuard::DigestReplayGuard(std::chrono::seconds lifetime, size_t capacity, Clock clock)
    : m_lifetime(lifetime), m_capacity(capacity), m_clock(std::move(clock)) {}

DigestReplayGuard::Verdict DigestReplayGuard::check(std::string_view authorization,
                                                    std::string_view target) {
  const auto params = parseDigestAuthorization(authorization);
  // Also reached for a Digest header with no parseable parameter.
  if (params.empty()) return Verdict::kNotDigest;
  const auto nonce = params.find("nonce");
  const auto uri = params.find("uri");
  const auto nc = params.find("nc");
  uint32_t count = 0;
  if (nonce == params.end() || uri == params.end() || nc == params.end() ||
      !parseNonceCount(nc->second, count)) {
    return Verdict::kMalformed;
  }
  if (uri->second != target) return Verdict::kUriMismatch;

  const auto now = m_clock();
  const std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_nonces.find(nonce->second);
  if (it == m_nonces.end()) {
    if (m_nonces.size() >= m_capacity) {
      // Expired nonces are remembered (else a replay would pass as a new nonce) until the table
      // is full; then the oldest goes.
      m_nonces.erase(m_order.front());
      m_order.pop_front();
    }
    m_order.push_back(nonce->second);
    // A new nonce starts at count 0, so nc 00000000 is refused as a replay.
    it = m_nonces.emplace(nonce->second, NonceUse{now, 0}).first;
  } else if (now - it->second.firstSeen >= m_lifetime) {
    return Verdict::kExpired;
  }
  // Counts may skip: 1 then 3 is accepted, while 3 then 3 or 2 is a replay.
  if (count <= it->second.lastCount) return Verdict::kReplayed;
  it->second.lastCount = count;
  return Verdict::kAccepted;
}

const char* toString(DigestReplayGuard::Verdict verdict) {
  switch (verdict) {
    case DigestReplayGuard::Verdict::kNotDigest: return "not digest";
    case DigestReplayGuard::Verdict::kAccepted: return "accepted";
    case DigestReplayGuard::Verdict::kMalformed: return "malformed";
    case DigestReplayGuard::Verdict::kUriMismatch: return "uri does not match the request";
    case DigestReplayGuard::Verdict::kReplayed: return "nonce count did not grow";
    case DigestReplayGuard::Verdict::kExpired: return "nonce expired";
  }
  return "unknown";
}
