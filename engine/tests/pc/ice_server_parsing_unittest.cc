#include "pc/ice_server_parsing.h"

#include <gtest/gtest.h>

namespace webrtc::internal {
namespace {

struct UrlCase {
  const char* url;
  const char* username;
  const char* password;
  const char* stun;   // expected STUN url, or ""
  const char* turn;   // expected TURN url, or ""
  const char* error;  // expected error text, or ""
};

TEST(IceServerParsingTest, ConvertsOrRefusesUrls) {
  const UrlCase cases[] = {
      {"stun:stun.example.org:19302", "", "", "stun://stun.example.org:19302",
       "", ""},
      {"stun:127.0.0.1", "", "", "stun://127.0.0.1:3478", "", ""},
      {"stun:[::1]:3479", "", "", "stun://[::1]:3479", "", ""},
      {"turn:0.0.0.0:3478", "user", "p:a@ss", "",
       "turn://user:p%3Aa%40ss@0.0.0.0:3478", ""},
      {"turn:host?transport=tcp", "u", "p", "",
       "turn://u:p@host:3478?transport=tcp", ""},
      {"turns:host", "u", "p", "", "turns://u:p@host:5349", ""},
      {"turn:host:3478", "", "", "", "",
       "ICE server parsing failed: TURN server with empty username or "
       "password"},
      {"turn:host:3478", "user", "", "", "",
       "ICE server parsing failed: TURN server with empty username or "
       "password"},
      {"stun:host:0", "", "", "", "",
       "ICE server parsing failed: Invalid port"},
      {"stun:host:65536", "", "", "", "",
       "ICE server parsing failed: Invalid port"},
      {"stun:host:abc", "", "", "", "",
       "ICE server parsing failed: Invalid hostname format"},
      {"stun:[::1", "", "", "", "",
       "ICE server parsing failed: Invalid hostname format"},
      {"stun:user@host", "", "", "", "",
       "ICE server parsing failed: Invalid url with long deprecated user@host "
       "syntax"},
      {"http:host", "", "", "", "",
       "ICE server parsing failed: Invalid transport parameter in ICE URI"},
      {"stunhost", "", "", "", "",
       "ICE server parsing failed: Invalid transport parameter in ICE URI"},
      {"stun:", "", "", "", "",
       "ICE server parsing failed: Invalid transport parameter in ICE URI"},
      {"turn:host?transport=sctp", "u", "p", "", "",
       "ICE server parsing failed: Transport parameter should always be udp or "
       "tcp."},
      {"", "", "", "", "", "ICE server parsing failed: Empty uri."},
  };
  for (const UrlCase& c : cases) {
    GstIceServers result;
    const RTCError error =
        ParseIceServers({{{c.url}, c.username, c.password}}, &result);
    EXPECT_EQ(std::string(error.message()), c.error) << c.url;
    if (*c.stun) {
      ASSERT_EQ(result.stun.size(), 1u) << c.url;
      EXPECT_EQ(result.stun[0], c.stun);
    }
    if (*c.turn) {
      ASSERT_EQ(result.turn.size(), 1u) << c.url;
      EXPECT_EQ(result.turn[0], c.turn);
    }
  }
}

TEST(IceServerParsingTest, ServerWithoutUrlsIsRefused) {
  GstIceServers result;
  EXPECT_EQ(std::string(ParseIceServers({{{}, "", ""}}, &result).message()),
            "ICE server parsing failed: Empty uri.");
}

// The shared transport asks the plain STUN servers itself (not the TLS ones,
// which it cannot reach over UDP, nor TURN servers).
TEST(IceServerParsingTest, StunServersAlsoComeAsHostAndPort) {
  GstIceServers result;
  ASSERT_TRUE(ParseIceServers({{{"stun:stun.example.org:19302", "stun:[::1]",
                                 "stuns:tls.example.org", "turn:relay"},
                                "u",
                                "p"}},
                              &result)
                  .ok());
  ASSERT_EQ(result.stun_hosts.size(), 2u);
  EXPECT_EQ(result.stun_hosts[0].host, "stun.example.org");
  EXPECT_EQ(result.stun_hosts[0].port, 19302);
  EXPECT_EQ(result.stun_hosts[1].host, "::1");
  EXPECT_EQ(result.stun_hosts[1].port, 3478);
}

}  // namespace
}  // namespace webrtc::internal
