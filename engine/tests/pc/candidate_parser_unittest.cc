/*
 * Checks the SDP candidate-line parser and its companions. ParseCandidate turns a candidate line
 * into fields; it accepts the line with or without the "a=" prefix and a trailing CRLF, lowercases
 * the transport, and on a bad line returns nothing with a nonempty error. SerializeCandidate
 * writes the fields back in a fixed order that reparses to the same text. CreateIceCandidate wraps
 * a line together with its mid and m-line index.
 */
#include "pc/candidate_parser.h"

#include <gtest/gtest.h>

#include "api/jsep.h"

namespace webrtc::internal {
namespace {

TEST(CandidateParserTest, ParsesHostServerReflexiveAndTcpCandidates) {
  std::string error;
  // No "a=" prefix here; the transport "UDP" must come back as "udp", and a priority above 2^31
  // must survive as unsigned.
  auto host = ParseCandidate(
      "candidate:1 1 UDP 2015364095 127.0.0.1 46859 typ host", &error);
  ASSERT_TRUE(host) << error;
  EXPECT_EQ(host->protocol, "udp");
  EXPECT_EQ(host->address, "127.0.0.1");
  EXPECT_EQ(host->port, 46859);
  EXPECT_EQ(host->priority, 2015364095u);

  // Carries the "a=" prefix, a trailing CRLF and extension attributes after the type; the ufrag
  // value lands in `username`.
  auto srflx = ParseCandidate(
      "a=candidate:842163049 1 udp 1677729535 203.0.113.7 50001 typ srflx "
      "raddr 10.0.0.2 rport "
      "50001 generation 0 ufrag Ab12 network-id 1 network-cost 10\r\n",
      &error);
  ASSERT_TRUE(srflx) << error;
  EXPECT_EQ(srflx->type, "srflx");
  EXPECT_EQ(srflx->related_address, "10.0.0.2");
  EXPECT_EQ(srflx->username, "Ab12");
  EXPECT_EQ(srflx->network_cost, 10);

  auto tcp = ParseCandidate(
      "candidate:3 1 tcp 1518280447 fd00::2 9 typ host tcptype active "
      "generation 0",
      &error);
  ASSERT_TRUE(tcp) << error;
  EXPECT_EQ(tcp->tcptype, "active");

  // A hostname ending in .local must be accepted in the address field, not only numeric addresses.
  auto mdns = ParseCandidate(
      "candidate:4 1 udp 2113937151 4f8c9a2e-1b2c-4d5e-9f00-123456789abc.local "
      "54321 typ host",
      &error);
  EXPECT_TRUE(mdns) << error;
}

TEST(CandidateParserTest, RejectsMalformedLines) {
  // Each line breaks one rule: empty, no fields, wrong prefix, "type" for "typ", non-numeric
  // component, unknown transport, negative priority, port above 65535, unknown type, attribute
  // without value, unknown tcptype, non-numeric rport, address with a prefix length, CRLF inside
  // the line.
  const char* bad[] = {
      "",
      "candidate:",
      "foo:1 1 udp 1 127.0.0.1 1 typ host",
      "candidate:1 1 udp 1 127.0.0.1 1 type host",
      "candidate:1 x udp 1 127.0.0.1 1 typ host",
      "candidate:1 1 sctp 1 127.0.0.1 1 typ host",
      "candidate:1 1 udp -5 127.0.0.1 1 typ host",
      "candidate:1 1 udp 1 127.0.0.1 70000 typ host",
      "candidate:1 1 udp 1 127.0.0.1 1 typ peer",
      "candidate:1 1 udp 1 127.0.0.1 1 typ host generation",
      "candidate:1 1 udp 1 127.0.0.1 1 typ host tcptype weird",
      "candidate:1 1 udp 1 127.0.0.1 1 typ srflx rport x",
      "candidate:1 1 udp 1 127.0.0.1/8 1 typ host",
      "candidate:1 1 udp 1 127.0.0.1 1 typ host ufrag a\r\nb c",
  };
  for (const char* line : bad) {
    std::string error;
    EXPECT_FALSE(ParseCandidate(line, &error)) << line;
    // Every refusal must also say why.
    EXPECT_FALSE(error.empty()) << line;
  }
}

TEST(CandidateParserTest, SerializesInTheUsualOrderAndReparses) {
  std::string error;
  auto candidate = ParseCandidate(
      "candidate:7 1 udp 100 192.0.2.1 4000 typ relay raddr 198.51.100.1 rport "
      "5000 ufrag u1",
      &error);
  ASSERT_TRUE(candidate);
  const std::string text = SerializeCandidate(*candidate);
  // The serializer adds "generation 0", which the input lacked, and places it before ufrag, so the
  // text differs from the input; the reparse then checks that serializing again is stable.
  EXPECT_EQ(text,
            "candidate:7 1 udp 100 192.0.2.1 4000 typ relay raddr 198.51.100.1 "
            "rport 5000 "
            "generation 0 ufrag u1");
  auto again = ParseCandidate(text, &error);
  ASSERT_TRUE(again);
  EXPECT_EQ(SerializeCandidate(*again), text);
}

TEST(CandidateParserTest, CreateIceCandidateKeepsMidIndexAndText) {
  std::unique_ptr<IceCandidateInterface> candidate(CreateIceCandidate(
      "0", 0, "a=candidate:1 1 UDP 2015364095 127.0.0.1 46859 typ host",
      nullptr));
  ASSERT_TRUE(candidate);
  EXPECT_EQ(candidate->sdp_mid(), "0");
  EXPECT_EQ(candidate->sdp_mline_index(), 0);
  std::string text;
  ASSERT_TRUE(candidate->ToString(&text));
  // ToString drops the "a=" prefix but keeps "UDP" as written, unlike the lowercased field that
  // ParseCandidate returns.
  EXPECT_EQ(text, "candidate:1 1 UDP 2015364095 127.0.0.1 46859 typ host");
  SdpParseError error;
  // On an unparsable line the result is null and the SdpParseError description is filled.
  EXPECT_EQ(CreateIceCandidate("", 0, "garbage", &error), nullptr);
  EXPECT_FALSE(error.description.empty());
}

}  // namespace
}  // namespace webrtc::internal
