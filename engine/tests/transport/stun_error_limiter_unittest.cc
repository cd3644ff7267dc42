#include "transport/stun_error_limiter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace webrtc::internal {
namespace {

UdpAddress Address(const std::string& ip, uint16_t port = 5000) {
  return *UdpAddress::FromIpAndPort(ip, port);
}

// How many of `count` answers to `to` at `now_ms` are allowed.
int Allowed(StunErrorLimiter& limiter,
            const UdpAddress& to,
            int count,
            int64_t now_ms) {
  int allowed = 0;
  for (int i = 0; i < count; ++i)
    allowed += limiter.Allow(to, now_ms);
  return allowed;
}

TEST(StunErrorLimiterTest, BoundsEachHostAndRefillsWithTime) {
  StunErrorLimiter limiter;
  const int burst = static_cast<int>(StunErrorLimiter::kBurst);
  EXPECT_EQ(Allowed(limiter, Address("198.18.0.2"), 50, 1'000), burst);
  // Every port of a host shares its bucket; another host has its own.
  EXPECT_EQ(Allowed(limiter, Address("198.18.0.2", 6000), 5, 1'000), 0);
  EXPECT_EQ(Allowed(limiter, Address("198.18.0.3"), 50, 1'000), burst);
  EXPECT_EQ(Allowed(limiter, Address("2001:db8::1", 1), 50, 1'000), burst);
  EXPECT_EQ(Allowed(limiter, Address("2001:db8::1", 2), 50, 1'000), 0);
  // kPerSecond come back each second, never more than the burst.
  EXPECT_EQ(Allowed(limiter, Address("198.18.0.2"), 50, 2'000),
            static_cast<int>(StunErrorLimiter::kPerSecond));
  EXPECT_EQ(Allowed(limiter, Address("198.18.0.2"), 50, 60'000), burst);
  EXPECT_EQ(limiter.TakeRefused(), 46u + 5u + 46u + 46u + 50u + 48u + 46u);
  EXPECT_EQ(limiter.TakeRefused(), 0u);
}

TEST(StunErrorLimiterTest, AFullTableDropsOnlyRefilledHosts) {
  StunErrorLimiter limiter(/*capacity=*/8);
  const UdpAddress victim = Address("198.18.1.0");
  EXPECT_EQ(Allowed(limiter, victim, 50, 0), 4);
  // A flood of new sources cannot push the victim's spent bucket out (and
  // so reset it): once the table is full they get nothing.
  int flood_allowed = 0;
  for (int i = 1; i < 100; ++i)
    flood_allowed +=
        Allowed(limiter, Address("198.18.1." + std::to_string(i)), 1, 10);
  EXPECT_EQ(flood_allowed, 7);
  EXPECT_EQ(limiter.size(), 8u);
  EXPECT_EQ(Allowed(limiter, victim, 50, 10), 0);
  // Once their buckets refilled, old hosts make room for new ones.
  EXPECT_EQ(Allowed(limiter, Address("198.18.2.1"), 1, 10'000), 1);
  EXPECT_EQ(limiter.size(), 8u);
}

// Forged sources spread over one network: whatever the number of hosts, the
// network gets its own share at once and then its rate; each host still has
// its own bound, and other networks are not touched.
TEST(StunErrorLimiterTest, BoundsEachNetworkHoweverManyHostsItHas) {
  const int network_burst = static_cast<int>(StunErrorLimiter::kNetworkBurst);
  const int network_rate =
      static_cast<int>(StunErrorLimiter::kNetworkPerSecond);
  const struct {
    const char* name;
    std::function<std::string(int)> source;  // the i-th forged host
    int sources;
    std::string neighbour;  // in another network
  } cases[] = {
      {"one IPv6 /64",
       [](int i) { return "2001:db8:0:7::" + std::to_string(i + 1) + ":1"; },
       2000, "2001:db8:0:8::1"},
      {"one IPv4 /24",
       [](int i) { return "198.18.5." + std::to_string(i + 1); }, 254,
       "198.18.6.1"},
      {"one /24 mapped into IPv6",
       [](int i) { return "::ffff:198.18.5." + std::to_string(i + 1); }, 254,
       "::ffff:198.18.6.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StunErrorLimiter limiter(/*capacity=*/4096);
    const auto round = [&](int64_t now_ms) {
      int allowed = 0;
      for (int i = 0; i < c.sources; ++i)
        allowed += Allowed(limiter, Address(c.source(i), 4000), 4, now_ms);
      return allowed;
    };
    EXPECT_EQ(round(1'000), network_burst);
    EXPECT_EQ(round(2'000), network_rate);
    EXPECT_EQ(Allowed(limiter, Address(c.neighbour), 50, 2'000),
              static_cast<int>(StunErrorLimiter::kBurst));
    // A host of the network still gets no more than its own share.
    EXPECT_EQ(Allowed(limiter, Address(c.source(0)), 50, 60'000),
              static_cast<int>(StunErrorLimiter::kBurst));
  }
}

TEST(StunErrorLimiterTest, TellsErrorResponsesFromOtherMessages) {
  const struct {
    std::vector<uint8_t> header;
    bool error;
  } cases[] = {
      {{0x01, 0x11}, true},   // binding error
      {{0x01, 0x01}, false},  // binding success
      {{0x00, 0x01}, false},  // binding request
      {{0x00, 0x11}, false},  // binding indication
      {{0x01, 0x13}, true},   // allocate error
      {{0x01}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StunErrorLimiter::IsErrorResponse(c.header), c.error);
}

}  // namespace
}  // namespace webrtc::internal
