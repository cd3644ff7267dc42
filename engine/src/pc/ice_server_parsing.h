#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/rtc_error.h"

namespace webrtc::internal {

// One configured ICE server: its urls and the credentials shared by them.
struct IceServerUrls {
  std::vector<std::string> urls;
  std::string username;
  std::string password;
};

// The servers in the URL forms webrtcbin takes: "stun://host:port" and
// "turn(s)://user:pass@host:port?transport=udp|tcp" with escaped credentials.
struct GstIceServers {
  std::vector<std::string> stun;
  std::vector<std::string> turn;
  // The "stun:" servers again, host and port apart (the shared transport
  // asks them itself).
  struct HostAndPort {
    std::string host;  // without brackets
    int port = 0;
  };
  std::vector<HostAndPort> stun_hosts;
};

// Checks STUN and TURN urls (RFC 7064, RFC 7065) and converts them. The errors
// carry the texts users know from other WebRTC endpoints ("ICE server parsing
// failed: ...").
RTCError ParseIceServers(const std::vector<IceServerUrls>& servers,
                         GstIceServers* result);

// Percent-encodes everything but RFC 3986 unreserved characters.
std::string UriEscape(std::string_view text);

}  // namespace webrtc::internal
