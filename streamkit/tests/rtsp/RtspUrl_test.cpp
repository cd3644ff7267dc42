/*
 * Tests the RTSP URL splitter. It accepts the scheme in any case, sets tls for rtsps and defaults
 * the port to 554 or 322. It percent-decodes credentials and leaves them out of requestUrl, and it
 * takes bracketed IPv6 hosts. Each kind of bad URL gets its own error text.
 */
#include "rtsp/RtspUrl.h"

#include <gtest/gtest.h>

namespace streamkit::rtsp {
namespace {

TEST(RtspUrlTest, SplitsUrlsAndDropsCredentialsFromTheRequestUrl) {
  struct Case {
    const char* text;
    bool tls;
    std::string user;
    std::string password;
    std::string host;
    uint16_t port;
    std::string requestUrl;
  };
  // The password's %40 decodes to '@' and its later ':' is kept. requestUrl drops the user part
  // but keeps an explicit port and the original scheme case.
  const Case cases[] = {
      {"rtsp://cam/live", false, "", "", "cam", 554, "rtsp://cam/live"},
      {"RTSP://cam:8554", false, "", "", "cam", 8554, "RTSP://cam:8554"},
      {"rtsps://cam/x?npttime=1&a=b", true, "", "", "cam", 322, "rtsps://cam/x?npttime=1&a=b"},
      {"rtsp://admin:p%40ss:w@10.0.0.1:554/s", false, "admin", "p@ss:w", "10.0.0.1", 554,
       "rtsp://10.0.0.1:554/s"},
      {"rtsp://u@[::1]:9000/a", false, "u", "", "::1", 9000, "rtsp://[::1]:9000/a"},
      {"rtsp://h?q=1", false, "", "", "h", 554, "rtsp://h?q=1"},
  };
  for (const auto& c : cases) {
    const auto result = parseRtspUrl(c.text);
    ASSERT_TRUE(result.url) << c.text << ": " << result.error;
    EXPECT_EQ(result.url->tls, c.tls) << c.text;
    EXPECT_EQ(result.url->username, c.user) << c.text;
    EXPECT_EQ(result.url->password, c.password) << c.text;
    EXPECT_EQ(result.url->host, c.host) << c.text;
    EXPECT_EQ(result.url->port, c.port) << c.text;
    EXPECT_EQ(result.url->requestUrl(), c.requestUrl) << c.text;
  }
}

TEST(RtspUrlTest, ExplainsWhatIsWrong) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"http://cam/", "URL does not begin with \"rtsp://\" or \"rtsps://\""},
      {"rtsp://cam:/a", "No port number follows ':'"},
      {"rtsp://cam:99999/a", "Bad port number"},
      {"rtsp://cam:12ab/a", "Bad port number"},
      {"rtsp:///a", "URL has no host"},
      {"rtsp://" + std::string(kMaxUrlLength, 'a'), "URL is too long"},
  };
  for (const auto& c : cases) {
    const auto result = parseRtspUrl(c.text);
    EXPECT_FALSE(result.url) << c.text;
    // Only the first 40 characters are printed, so the long case stays readable.
    EXPECT_EQ(result.error, c.error) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace streamkit::rtsp
