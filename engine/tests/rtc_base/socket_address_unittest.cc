/*
 * Checks SocketAddress parsing and printing for IPv4, bracketed and bare IPv6 and host names. It
 * also checks conversion to and from sockaddr_storage, and equality. Each table row gives the text
 * and whether FromString accepts it. For accepted rows it also gives the host, port, IP flag and
 * printed form; rejected rows check only the return value.
 */
#include "rtc_base/socket_address.h"

#include <gtest/gtest.h>

#include <string>

namespace rtc {
namespace {

struct FromStringCase {
  const char* text;
  bool ok;
  const char* host_uri;  // HostAsURIString() after parsing
  int port;
  bool is_ip;
  const char* printed;  // ToString()
};

TEST(SocketAddressTest, FromStringAndToString) {
  const FromStringCase cases[] = {
      {"0.0.0.0:3478", true, "0.0.0.0", 3478, true, "0.0.0.0:3478"},
      {"127.0.0.1:1", true, "127.0.0.1", 1, true, "127.0.0.1:1"},
      {"[::1]:3478", true, "[::1]", 3478, true, "[::1]:3478"},
      {"[2001:db8::5]", true, "[2001:db8::5]", 0, true, "[2001:db8::5]:0"},
      {"::1", true, "[::1]", 0, true, "[::1]:0"},
      {"localhost:80", true, "localhost", 80, false, "localhost:80"},
      {"example.test", true, "example.test", 0, false, "example.test:0"},
      {"1.2.3.4:65535", true, "1.2.3.4", 65535, true, "1.2.3.4:65535"},
      {"1.2.3.4:65536", false, "", 0, false, ""},
      {"1.2.3.4:", false, "", 0, false, ""},
      {"1.2.3.4:12a", false, "", 0, false, ""},
      {"[::1", false, "", 0, false, ""},
      {"[::1]x", false, "", 0, false, ""},
      {"", false, "", 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SocketAddress address;
    EXPECT_EQ(address.FromString(c.text), c.ok);
    if (!c.ok)
      continue;
    EXPECT_EQ(address.HostAsURIString(), c.host_uri);
    EXPECT_EQ(address.port(), c.port);
    // An IP is set only when the text is a literal address. Names such as localhost keep a nil IP.
    EXPECT_EQ(!address.ipaddr().IsNil(), c.is_ip);
    EXPECT_EQ(address.ToString(), c.printed);
  }
}

TEST(SocketAddressTest, SockAddrRoundTripAndComparison) {
  SocketAddress v4;
  ASSERT_TRUE(v4.FromString("192.0.2.7:5000"));
  SocketAddress v6;
  ASSERT_TRUE(v6.FromString("[2001:db8::7]:5000"));
  for (const SocketAddress& address : {v4, v6}) {
    sockaddr_storage storage;
    // ToSockAddrStorage returns the size written. Zero, as for the unresolved name below, means
    // there is no IP to convert.
    ASSERT_GT(address.ToSockAddrStorage(&storage), 0u);
    SocketAddress back;
    ASSERT_TRUE(back.FromSockAddr(storage));
    EXPECT_EQ(back, address);
  }
  EXPECT_NE(v4, v6);
  // The same IP with a different port compares unequal.
  EXPECT_NE(v4, SocketAddress(v4.ipaddr(), 5001));
  EXPECT_TRUE(IPIsAny(SocketAddress("0.0.0.0", 1).ipaddr()));
  EXPECT_TRUE(IPIsLoopback(SocketAddress("127.0.0.1", 1).ipaddr()));
  sockaddr_storage storage;
  EXPECT_EQ(SocketAddress("unresolved.test", 1).ToSockAddrStorage(&storage),
            0u);
}

}  // namespace
}  // namespace rtc
