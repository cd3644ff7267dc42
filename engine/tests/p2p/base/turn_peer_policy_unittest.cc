/*
 * Checks IsRestrictedPeerAddress against a table of IPv4 and IPv6 addresses. Each one is parsed
 * from text first, so a typo in the table fails the test instead of quietly testing some other
 * address.
 */
#include "p2p/base/turn_peer_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace cricket::internal {
namespace {

TEST(TurnPeerPolicyTest, RefusesAddressesOfThisHostAndItsLinks) {
  const struct {
    const char* ip;
    bool restricted;
  } kCases[] = {
      {"127.0.0.1", true},        {"127.255.0.9", true},   {"0.0.0.0", true},
      {"0.1.2.3", true},          {"169.254.10.1", true},  {"224.0.0.251", true},
      {"239.255.255.250", true},  {"255.255.255.255", true}, {"::", true},
      {"::1", true},              {"fe80::1", true},       {"febf::1", true},
      {"ff02::1", true},          {"::ffff:127.0.0.1", true}, {"::ffff:198.51.100.1", false},
      {"198.51.100.1", false},    {"10.0.0.1", false},     {"169.253.1.1", false},
      {"223.255.255.255", false}, {"2001:db8::1", false},  {"fec0::1", false},
  };
  for (const auto& c : kCases) {
    rtc::IPAddress ip;
    ASSERT_TRUE(rtc::IPFromString(c.ip, &ip)) << c.ip;
    EXPECT_EQ(IsRestrictedPeerAddress(ip), c.restricted) << c.ip;
  }
}

}  // namespace
}  // namespace cricket::internal
