/*
 * Turns an RTSP connection's option map and URL into plain values: a timeout, a transport code, a
 * tunnel port, query pairs, and a URL with its password hidden. A shared helper finds the
 * authority, the text between "://" and the next "/", and can report where it starts. That offset
 * lets the masking code splice the original URL around the password. The functions keep no state
 * and do not depend on each other's results.
 */
#include "RTSPOptions.h"

#include <cctype>

namespace rtspoptions {

namespace {

// The authority of the URL: after "://" up to the first "/".
std::string authorityOf(const std::string& url, size_t* start = nullptr) {
  // Without "://" the authority is taken from offset 0, so a bare "host:1/x" still yields
  // "host:1".
  const size_t scheme = url.find("://");
  const size_t begin = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = url.find('/', begin);
  if (start) *start = begin;
  return url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

int timeoutSeconds(const std::map<std::string, std::string>& opts) {
  const auto it = opts.find("timeout");
  // stoi reads a leading number and ignores what follows, so "5s" gives 5.
  return it == opts.end() ? 10 : std::stoi(it->second);
}

int rtpTransport(const std::map<std::string, std::string>& opts) {
  const auto it = opts.find("rtptransport");
  if (it == opts.end()) return 0;
  if (it->second == "multicast") return 1;
  if (it->second == "tcp") return 2;
  if (it->second == "http") return 3;
  return 0;
}

std::uint16_t tunnelPort(int rtptransport, const std::string& url) {
  // Only code 3 looks at the URL; every other transport code returns 0 at once.
  if (rtptransport != 3) return 0;
  std::string host = authorityOf(url);
  // Credentials come before the last "@"; their ":" is not the port's.
  if (const size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  size_t colon = host.find(':');
  if (!host.empty() && host.front() == '[') {  // IPv6 literal
    const size_t close = host.find(']');
    // Colons inside the brackets belong to the address, so the port colon is searched after "]".
    // For "[::1]:8554" that colon is at 5. With no "]" there is no port.
    colon = close == std::string::npos ? std::string::npos : host.find(':', close);
  }
  if (colon == std::string::npos) return 0;
  const std::string text = host.substr(colon + 1);
  // Leading blanks and a sign as stoi reads them; a number that is no port gives 0.
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  long value = 0;
  size_t digits = 0;
  // The value <= 65535 guard ends the loop once the number is out of range, so a long digit run
  // cannot overflow. Digits stop at the first non-digit, so "8554x" reads 8554.
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value <= 65535) {
    value = value * 10 + (text[i++] - '0');
    ++digits;
  }
  // "0", no digits, or a value past 65535 give 0. For example, "70000" stops at 70000 and is
  // rejected.
  if (digits == 0 || value < 1 || value > 65535) return 0;
  return static_cast<std::uint16_t>(value);
}

std::map<std::string, std::string> urlQuery(const std::string& url) {
  std::map<std::string, std::string> query;
  const size_t mark = url.find('?');
  if (mark == std::string::npos) return query;
  std::string rest = url.substr(mark + 1);
  while (true) {
    const size_t equals = rest.find('=');
    // A remainder without any "=" ends the parse; whatever text is left is ignored.
    if (equals == std::string::npos) break;
    const std::string key = rest.substr(0, equals);
    const std::string after = rest.substr(equals + 1);
    const size_t amp = after.find('&');
    const std::string value = after.substr(0, amp);
    // A final pair with an empty value, such as a trailing "k=", is not stored. An empty value
    // followed by "&" is stored.
    if (amp == std::string::npos && value.empty()) break;
    query[key] = value;
    if (amp == std::string::npos) break;
    rest = after.substr(amp + 1);
  }
  return query;
}

std::string maskPassword(const std::string& url) {
  size_t start = 0;
  const std::string authority = authorityOf(url, &start);
  const size_t at = authority.rfind('@');
  if (at == std::string::npos) return url;
  const size_t colon = authority.find(':');
  // A ":" after the "@" separates the host's port, not a password, so the URL is returned
  // unchanged. A user name without ":" has no password.
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, start + colon + 1) + "***" + url.substr(start + at);
}

}  // namespace rtspoptions
