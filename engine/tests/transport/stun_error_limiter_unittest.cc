#include "transport/stun_error_limiter.h"

#include <gtest/gtest.h>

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
