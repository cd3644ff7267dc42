#include "rtsp/RtspUrl.h"

#include "rtsp/HeaderText.h"

namespace streamkit::rtsp {

namespace {

RtspUrlResult failure(std::string error) { return RtspUrlResult{std::nullopt, std::move(error)}; }

// Returns -1 for a character that is not a hex digit.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' not followed by two hex digits is kept as it stands. For example, "a%3Ab" becomes "a:b",
// while "100%" and "%4" are unchanged.
std::string percentDecode(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace

std::string RtspUrl::hostAndPort() const {
  // A host containing ':' can only be an IPv6 literal, so it is bracketed again: "::1" with an
  // explicit port 8554 gives "[::1]:8554". A port is written only when the URL wrote one, even if
  // it equals the default.
  std::string text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (explicitPort) text += ":" + std::to_string(port);
  return text;
}

std::string RtspUrl::requestUrl() const { return scheme + "://" + hostAndPort() + pathAndQuery; }

RtspUrlResult parseRtspUrl(std::string_view text) {
  if (text.size() > kMaxUrlLength) return failure("URL is too long");
  RtspUrl url;
  if (startsWithIgnoreCase(text, "rtsps://")) {
    url.tls = true;
    url.port = kDefaultRtspsPort;
    url.scheme = text.substr(0, 5);
    text.remove_prefix(8);
  } else if (startsWithIgnoreCase(text, "rtsp://")) {
    url.scheme = text.substr(0, 4);
    text.remove_prefix(7);
  } else {
    return failure("URL does not begin with \"rtsp://\" or \"rtsps://\"");
  }

  // Example: "cam:pw@host:8554/live?x#f" yields authority "cam:pw@host:8554" and pathAndQuery
  // "/live?x".
  const size_t authorityEnd = text.find_first_of("/?#");
  std::string_view authority = text.substr(0, authorityEnd);
  url.pathAndQuery =
      authorityEnd == std::string_view::npos ? std::string_view() : text.substr(authorityEnd);
  if (const size_t fragment = url.pathAndQuery.find('#'); fragment != std::string::npos)
    url.pathAndQuery.resize(fragment);

  // Splitting at the last '@' lets an unencoded '@' stay in the password. User and password split
  // at the first ':', before decoding, so "%3A" in a username survives as ':'. "@host" still sets
  // hasCredentials, with an empty user.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    const size_t colon = userinfo.find(':');
    url.username = percentDecode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) url.password = percentDecode(userinfo.substr(colon + 1));
    url.hasCredentials = true;
  }

  std::string_view portText;
  bool hasPortSeparator = false;
  // After ']' only nothing or ":port" may follow; "[::1]x" is refused.
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return failure("Bad IPv6 address in URL");
    url.host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return failure("Bad IPv6 address in URL");
      hasPortSeparator = true;
      portText = after.substr(1);
    }
  } else {
    const size_t colon = authority.find(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      hasPortSeparator = true;
      portText = authority.substr(colon + 1);
    }
  }
  if (url.host.empty()) return failure("URL has no host");
  // The host is not percent-decoded, and '%' is refused, so an IPv6 zone such as "fe80::1%eth0"
  // fails here.
  for (const char c : url.host) {
    if (c <= ' ' || c >= 0x7F || c == '[' || c == ']' || c == '@' || c == '%')
      return failure("Bad host in URL");
  }
  if (url.host.size() > kMaxHostLength) return failure("URL host is too long");
  // "host:" fails for an empty port, and "host:0" or anything above 65535 fails as a bad port.
  if (hasPortSeparator) {
    if (portText.empty()) return failure("No port number follows ':'");
    const auto port = parseDecimal(portText, 65535);
    if (!port || *port == 0) return failure("Bad port number");
    url.port = static_cast<uint16_t>(*port);
    url.explicitPort = true;
  }
  return RtspUrlResult{std::move(url), {}};
}

}  // namespace streamkit::rtsp
