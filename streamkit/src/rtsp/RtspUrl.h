#pragma once

// rtsp:// and rtsps:// URLs (RFC 2326 section 3.2, RFC 3986 authority):
//
//   rtsp[s]://[user[:password]@]host[:port][/path][?query]
//
// host may be a bracketed IPv6 literal. user and password are percent-decoded. The credentials
// never go back on the wire in a request line: requestUrl() leaves them out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace streamkit::rtsp {

inline constexpr size_t kMaxUrlLength = 2048;
inline constexpr size_t kMaxHostLength = 255;
inline constexpr uint16_t kDefaultRtspPort = 554;
inline constexpr uint16_t kDefaultRtspsPort = 322;

struct RtspUrl {
  bool tls = false;      // rtsps://
  std::string scheme;    // "rtsp" or "rtsps", as written
  std::string username;  // empty when the URL carries none
  std::string password;
  bool hasCredentials = false;
  std::string host;  // without brackets
  uint16_t port = kDefaultRtspPort;
  bool explicitPort = false;
  std::string pathAndQuery;  // from the first "/" or "?" on; may be empty

  // scheme://host[:port]path?query, without credentials.
  std::string requestUrl() const;
  // host[:port] as the Host header and the tunnelling requests want it.
  std::string hostAndPort() const;
};

struct RtspUrlResult {
  std::optional<RtspUrl> url;
  std::string error;  // set when url is empty
};

RtspUrlResult parseRtspUrl(std::string_view text);

}  // namespace streamkit::rtsp
