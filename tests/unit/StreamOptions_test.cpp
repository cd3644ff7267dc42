#include <gtest/gtest.h>

#include "IceServer.h"
#include "StreamOptions.h"

namespace {

using Options = std::map<std::string, std::string>;

TEST(ParseOptionsTest, FollowsThePairRules) {
  const struct {
    const char* text;
    Options expected;
  } cases[] = {
      {"", {}},
      {"width=640&height=480", {{"width", "640"}, {"height", "480"}}},
      {"a=1&a=2", {{"a", "2"}}},
      {"a=x=y", {{"a", "x=y"}}},
      {"a=1&", {{"a", "1"}}},
      {"a=1&b", {{"a", "1"}}},
      {"a=", {}},
      {"a=&b=2", {{"a", ""}, {"b", "2"}}},
      {"&timeout=5", {{"&timeout", "5"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseOptions(c.text), c.expected) << c.text;
}

TEST(MergeOptionsTest, RequestReplacesExtendsOrKeepsConfiguredOptions) {
  EXPECT_EQ(mergeOptions("rtptransport=tcp", ""), "rtptransport=tcp");
  EXPECT_EQ(mergeOptions("rtptransport=tcp", "&timeout=5"), "rtptransport=tcp&timeout=5");
  EXPECT_EQ(mergeOptions("rtptransport=tcp", "timeout=5"), "timeout=5");
}

TEST(BitrateTest, AcceptsOnlyValuesWhoseDoubleFits) {
  EXPECT_EQ(parseBitrate("300"), 300);
  EXPECT_EQ(parseBitrate("300kbps"), 300);
  EXPECT_EQ(parseBitrate("1073741823"), 1073741823);
  EXPECT_FALSE(parseBitrate("1073741824"));
  EXPECT_FALSE(parseBitrate("0"));
  EXPECT_FALSE(parseBitrate("-5"));
  EXPECT_FALSE(parseBitrate("fast"));
  EXPECT_FALSE(parseBitrate("99999999999999999999"));
}

TEST(StreamLabelTest, HashesRtspAndStripsSeparatorsOtherwise) {
  EXPECT_EQ(streamLabel("screen://0|audiocap://1|"), "screen0|audiocap1|");
  EXPECT_EQ(streamLabel("my stream&x.y/z:w"), "mystreamxyzw");
  const std::string label = streamLabel("rtsp://user:secret@cam/stream||");
  EXPECT_EQ(label.find("secret"), std::string::npos);
  EXPECT_EQ(label.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NE(label, streamLabel("rtsp://user:secret@cam/stream||tcp"));
}

TEST(StreamLabelTest, IsTheDecimalFnv1aOfTheWholeText) {
  // Computed independently of this code.
  EXPECT_EQ(streamLabel("rtsp://cam/s||"), "5865424031216589605");
}

TEST(PortRangeTest, DefaultsFillMissingParts) {
  const struct {
    const char* text;
    std::pair<int, int> expected;
  } cases[] = {
      {"", {0, 65535}},          {"10000", {10000, 65535}}, {"5000:", {5000, 65535}},
      {"20000:30000", {20000, 30000}}, {":30000", {0, 30000}},   {"ab:cd", {0, 65535}},
      {" 7000x: +8000y", {7000, 8000}},  // leading blanks and a sign; the rest ignored
  };
  for (const auto& c : cases) EXPECT_EQ(parsePortRange(c.text), c.expected) << c.text;
}

TEST(IceServerTest, SplitsCredentialsAndReplacesAnyAddress) {
  const struct {
    const char* url;
    const char* client;
    IceServer expected;
  } cases[] = {
      {"stun:stun.example.org:3478", "", {"stun:stun.example.org:3478", "", ""}},
      {"turn:user:pass@0.0.0.0:3478", "192.0.2.7", {"turn:192.0.2.7:3478", "user", "pass"}},
      {"turn:user:pass@0.0.0.0:3478", "", {"turn:0.0.0.0:3478", "user", "pass"}},
      {"turn:user@host:3478", "", {"turn:host:3478", "user", ""}},
      {"turn:@host:3478", "", {"turn:host:3478", "", ""}},
      {"turn:user:p@ss:w@host:3478", "", {"turn:host:3478", "user", "p@ss:w"}},
      {"no-colon@here", "", {"no-colon@here", "", ""}},
  };
  for (const auto& c : cases) {
    const IceServer srv = iceServerFromUrl(c.url, c.client);
    EXPECT_EQ(srv.url, c.expected.url) << c.url;
    EXPECT_EQ(srv.user, c.expected.user) << c.url;
    EXPECT_EQ(srv.pass, c.expected.pass) << c.url;
  }
}

}  // namespace
