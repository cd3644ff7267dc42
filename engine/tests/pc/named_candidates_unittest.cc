// Candidates by name never reach webrtcbin (its failed lookups keep the ICE
// agent of the call); candidates by address, IPv4 or IPv6, do.

#include "pc/pipeline_path/named_candidates.h"

#include <gtest/gtest.h>

#include <string>

namespace webrtc::internal {
namespace {

TEST(NamedCandidatesTest, TellsNamesFromAddresses) {
  struct Case {
    const char* candidate;
    bool named;
  };
  for (const Case& c : {
           Case{"candidate:1 1 udp 2122260223 198.18.0.2 50000 typ host",
                false},
           Case{"a=candidate:1 1 udp 2122260223 198.18.0.2 50000 typ host\r\n",
                false},
           Case{"candidate:2 1 udp 2122262783 2001:db8::1 50001 typ host",
                false},
           Case{"candidate:3 1 tcp 1518280447 198.18.0.2 9 typ host tcptype "
                "active",
                false},
           Case{
               "candidate:4 1 udp 1686052607 203.0.113.7 61000 typ srflx raddr "
               "0.0.0.0 rport 0",
               false},
           Case{"candidate:1 1 udp 2122260223 "
                "4f0c6b1a-58d3-4c4e-9d2e-3b7a1c9e0f21.local 50000 typ host",
                true},
           Case{"a=candidate:1 1 udp 2122260223 viewer.example.org 50000 typ "
                "host",
                true},
           Case{"candidate:1 1 udp 2122260223 198.18.0.2.local 50000 typ host",
                true},
           Case{"candidate:1 1 udp 2122260223", true},
       }) {
    EXPECT_EQ(NamesItsHost(c.candidate), c.named) << c.candidate;
  }
}

TEST(NamedCandidatesTest, DescriptionKeepsAllButTheNamedCandidates) {
  const std::string sdp =
      "v=0\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
      "a=candidate:1 1 udp 2122260223 198.18.0.2 50000 typ host\r\n"
      "a=candidate:2 1 udp 2122260223 f00d.local 50002 typ host\r\n"
      "a=mid:0\r\n"
      "a=candidate:3 1 udp 2122262783 2001:db8::1 50001 typ host\r\n"
      "a=candidate:4 2 udp 2122260222 f00d.local 50003 typ host";
  EXPECT_EQ(WithoutNamedCandidates(sdp),
            "v=0\r\n"
            "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
            "a=candidate:1 1 udp 2122260223 198.18.0.2 50000 typ host\r\n"
            "a=mid:0\r\n"
            "a=candidate:3 1 udp 2122262783 2001:db8::1 50001 typ host\r\n");
}

}  // namespace
}  // namespace webrtc::internal
