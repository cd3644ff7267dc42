/*
 * Checks that UdpAddress parses IP literals with a port, prints them in canonical form, and
 * survives a round trip through a sockaddr. It also checks that equality and hashing ignore IPv6
 * flow info and scope id, and that short, foreign or null sockaddrs are rejected.
 */
#include "transport/udp_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <unordered_set>

namespace webrtc::internal {
namespace {

TEST(UdpAddressTest, ParsesAndPrintsIpLiterals) {
  const struct {
    const char* ip;
    uint16_t port;
    int family;
    // A null printed form marks an input that must fail to parse; family 0 goes unchecked there.
    const char* printed;  // nullptr: not an address
  } cases[] = {
      {"198.18.0.1", 5000, AF_INET, "198.18.0.1:5000"},
      {"::1", 9, AF_INET6, "[::1]:9"},
      {"[2001:db8::1]", 443, AF_INET6, "[2001:db8::1]:443"},
      {"2001:0db8:0000::0001", 1, AF_INET6, "[2001:db8::1]:1"},
      {"", 1, 0, nullptr},
      {"localhost", 1, 0, nullptr},
      {"1.2.3.256", 1, 0, nullptr},
      {"1.2.3.4:5", 1, 0, nullptr},
      {"[::1", 1, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip);
    const auto address = UdpAddress::FromIpAndPort(c.ip, c.port);
    // Parsing succeeds exactly when a printed form is given.
    ASSERT_EQ(address.has_value(), c.printed != nullptr);
    if (!address)
      continue;
    EXPECT_EQ(address->family(), c.family);
    EXPECT_EQ(address->port(), c.port);
    // IPv6 is printed compressed and in brackets, so "2001:0db8:0000::0001" with port 1 reads
    // "[2001:db8::1]:1".
    EXPECT_EQ(address->ToString(), c.printed);
    // What the socket calls get reads back as the same address.
    EXPECT_EQ(UdpAddress::FromSockaddr(address->sockaddr_ptr(),
                                       address->sockaddr_length()),
              address);
  }
  EXPECT_TRUE(UdpAddress().IsNil());
  EXPECT_EQ(UdpAddress().ToString(), "");
}

TEST(UdpAddressTest, EqualityAndHashUseFamilyAddressAndPortOnly) {
  // Two sockaddrs that differ only in flow info and scope id must compare and hash equal.
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(7000);
  inet_pton(AF_INET6, "fe80::1", &a.sin6_addr);
  sockaddr_in6 b = a;
  b.sin6_flowinfo = htonl(0x12345);
  b.sin6_scope_id = 3;
  const auto first =
      UdpAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&a), sizeof(a));
  const auto second =
      UdpAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&b), sizeof(b));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(first->Hash(), second->Hash());

  const UdpAddress v4 = *UdpAddress::FromIpAndPort("10.0.0.1", 7000);
  const UdpAddress other_port = *UdpAddress::FromIpAndPort("10.0.0.1", 7001);
  const UdpAddress other_ip = *UdpAddress::FromIpAndPort("10.0.0.2", 7000);
  // An IPv4-mapped IPv6 literal is a different address from the plain IPv4 one.
  const UdpAddress mapped = *UdpAddress::FromIpAndPort("::ffff:10.0.0.1", 7000);
  EXPECT_FALSE(v4 == other_port);
  EXPECT_FALSE(v4 == other_ip);
  EXPECT_FALSE(v4 == mapped);
  EXPECT_FALSE(v4 == UdpAddress());

  // As a table key: distinct addresses stay distinct.
  std::unordered_set<UdpAddress, UdpAddressHash> set = {v4, other_port,
                                                        other_ip, mapped};
  // A second copy of v4 leaves the set at four entries.
  set.insert(*UdpAddress::FromIpAndPort("10.0.0.1", 7000));
  EXPECT_EQ(set.size(), 4u);
}

TEST(UdpAddressTest, RejectsShortOrForeignSockaddrs) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  // An IPv4 sockaddr one byte short is rejected.
  EXPECT_FALSE(UdpAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&v4),
                                        sizeof(v4) - 1));
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  // An IPv6 family with only an IPv4 length is rejected.
  EXPECT_FALSE(UdpAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&v6),
                                        sizeof(sockaddr_in)));
  sockaddr unix_socket{};
  unix_socket.sa_family = AF_UNIX;
  EXPECT_FALSE(UdpAddress::FromSockaddr(&unix_socket, sizeof(unix_socket)));
  // A null pointer with length 0 is rejected too.
  EXPECT_FALSE(UdpAddress::FromSockaddr(nullptr, 0));
}

}  // namespace
}  // namespace webrtc::internal
