#include "RTSPOptions.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Options = std::map<std::string, std::string>;

TEST(RTSPOptionsTest, ReadsTimeoutLikeStoi) {
  EXPECT_EQ(rtspoptions::timeoutSeconds({}), 10);
  EXPECT_EQ(rtspoptions::timeoutSeconds(Options{{"timeout", "3"}}), 3);
  EXPECT_EQ(rtspoptions::timeoutSeconds(Options{{"timeout", "  -2s"}}), -2);
  EXPECT_THROW(rtspoptions::timeoutSeconds(Options{{"timeout", "abc"}}), std::invalid_argument);
  EXPECT_THROW(rtspoptions::timeoutSeconds(Options{{"timeout", "99999999999"}}), std::out_of_range);
}

TEST(RTSPOptionsTest, ReadsTransportCaseSensitively) {
  const std::pair<const char*, int> cases[] = {{"multicast", 1}, {"tcp", 2}, {"http", 3},
                                               {"TCP", 0},       {"udp", 0}, {"", 0}};
  for (const auto& [value, code] : cases)
    EXPECT_EQ(rtspoptions::rtpTransport(Options{{"rtptransport", value}}), code) << value;
  EXPECT_EQ(rtspoptions::rtpTransport({}), 0);
}

TEST(RTSPOptionsTest, FindsTheTunnellingPortAfterTheHost) {
  const struct {
    int transport;
    const char* url;
    uint16_t port;
  } cases[] = {
      {3, "rtsp://cam:8080/live", 8080},      {3, "rtsp://cam/live", 0},
      {2, "rtsp://cam:8080/live", 0},         {3, "rtsp://admin:pa:ss@cam:8080/live", 8080},
      {3, "rtsp://admin:secret@cam/live", 0}, {3, "rtsp://[::1]:8081/live", 8081},
      {3, "rtsp://cam:abc/live", 0},          {3, "rtsp://cam:70000/live", 0},
      {3, "rtsp://cam:8080", 8080},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rtspoptions::tunnelPort(c.transport, c.url), c.port) << c.url;
}

TEST(RTSPOptionsTest, ReadsQueryPairs) {
  using Query = std::map<std::string, std::string>;
  EXPECT_EQ(rtspoptions::urlQuery("rtsp://h/a"), Query{});
  EXPECT_EQ(rtspoptions::urlQuery("rtsp://h/a?npttime=12.5"), (Query{{"npttime", "12.5"}}));
  EXPECT_EQ(rtspoptions::urlQuery("rtsp://h/a?starttime=20240101T000000Z&npttime=3"),
            (Query{{"starttime", "20240101T000000Z"}, {"npttime", "3"}}));
  EXPECT_EQ(rtspoptions::urlQuery("rtsp://h/a?a=1&a=2&b"), (Query{{"a", "2"}}));
  EXPECT_EQ(rtspoptions::urlQuery("rtsp://h/a?a=&b=1&c="), (Query{{"a", ""}, {"b", "1"}}));
}

TEST(RTSPOptionsTest, MasksPasswordsOnly) {
  EXPECT_EQ(rtspoptions::maskPassword("rtsp://u:secret@h:554/a?x=1"), "rtsp://u:***@h:554/a?x=1");
  EXPECT_EQ(rtspoptions::maskPassword("rtsp://u@h/a"), "rtsp://u@h/a");
  EXPECT_EQ(rtspoptions::maskPassword("rtsp://h:554/a@b"), "rtsp://h:554/a@b");
}

}  // namespace
