#include "transport/early_check_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p2p/base/stun_message.h"

namespace webrtc::internal {
namespace {

namespace stun = cricket::internal;
using Bytes = std::vector<uint8_t>;

const IceCredentials kOffered{"LoCa", "localpasswordof24chars++"};

UdpAddress Source(uint16_t port) {
  return *UdpAddress::FromIpAndPort("198.18.0.2", port);
}

// A check of the peer that has our offer, as a controlling browser signs it.
Bytes Check(bool use_candidate, const std::string& pwd = kOffered.pwd) {
  static uint8_t counter = 0;
  stun::StunMessage request(
      stun::STUN_BINDING_REQUEST,
      {0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, ++counter});
  request.AddByteString(stun::STUN_ATTR_USERNAME, "LoCa:peer");
  request.AddUInt64(stun::STUN_ATTR_ICE_CONTROLLING, 1);
  if (use_candidate)
    request.AddAttribute(stun::STUN_ATTR_USE_CANDIDATE, {});
  return request.Write(
      {reinterpret_cast<const uint8_t*>(pwd.data()), pwd.size()},
      /*fingerprint=*/true);
}

bool IsSuccess(const std::optional<Bytes>& answer) {
  return answer && stun::ParseStunMessage(*answer).message->type() ==
                       stun::STUN_BINDING_RESPONSE;
}

bool HasUseCandidate(const Bytes& check) {
  return stun::ParseStunMessage(check).message->Find(
             stun::STUN_ATTR_USE_CANDIDATE) != nullptr;
}

// However long the answer takes and whatever the peer sends meanwhile, an
// offer keeps a few sources, one check each (a nomination over later plain
// checks), and its last few DTLS datagrams from those sources only.
TEST(EarlyCheckTableTest, KeepsABoundedFewChecksAndDatagramsPerOffer) {
  EarlyCheckTable table;
  table.Expect(kOffered);
  ASSERT_TRUE(table.Expects("LoCa"));
  EXPECT_FALSE(table.Expects("othr"));

  // A forged check (not signed with our password) gets an error and is not
  // kept.
  EXPECT_FALSE(IsSuccess(table.HandleCheck(
      "LoCa", 1, Source(999), Check(false, "wrong-password-24-chars!"), 0)));
  // The first source nominates, then goes on with plain checks.
  EXPECT_TRUE(
      IsSuccess(table.HandleCheck("LoCa", 1, Source(1000), Check(true), 0)));
  EXPECT_TRUE(
      IsSuccess(table.HandleCheck("LoCa", 1, Source(1000), Check(false), 1)));
  // Many more sources: all answered, a few kept.
  for (uint16_t port = 1001; port < 1100; ++port) {
    EXPECT_TRUE(
        IsSuccess(table.HandleCheck("LoCa", 1, Source(port), Check(false), 2)));
  }
  for (int i = 0; i < 50; ++i) {
    table.HoldDtls(1, Source(1000), Bytes(100, static_cast<uint8_t>(i)));
    table.HoldDtls(1, Source(999), Bytes(100, 0xEE));   // checked, not kept
    table.HoldDtls(1, Source(1099), Bytes(100, 0xEE));  // beyond the bound
  }

  const std::optional<EarlyCheckTable::Early> early = table.Take("LoCa");
  ASSERT_TRUE(early);
  EXPECT_FALSE(table.Expects("LoCa"));
  ASSERT_EQ(early->checks.size(), EarlyCheckTable::kMaxSources);
  EXPECT_EQ(early->checks[0].from, Source(1000));
  EXPECT_TRUE(HasUseCandidate(early->checks[0].bytes));
  ASSERT_EQ(early->dtls.size(), EarlyCheckTable::kMaxDatagrams);
  for (size_t i = 0; i < early->dtls.size(); ++i) {
    EXPECT_EQ(early->dtls[i].from, Source(1000));
    EXPECT_EQ(static_cast<size_t>(early->dtls[i].bytes[0]),
              50 - EarlyCheckTable::kMaxDatagrams + i);
  }
  EXPECT_FALSE(table.Take("LoCa"));
}

// A withdrawn offer keeps nothing: its checks are no longer answered, and
// DTLS from its sources is no longer held.
TEST(EarlyCheckTableTest, WithdrawnOfferKeepsNothing) {
  EarlyCheckTable table;
  table.Expect(kOffered);
  EXPECT_TRUE(
      IsSuccess(table.HandleCheck("LoCa", 1, Source(1000), Check(true), 0)));
  table.Withdraw("LoCa");
  EXPECT_FALSE(table.Expects("LoCa"));
  EXPECT_EQ(table.size(), 0u);
  EXPECT_FALSE(table.HandleCheck("LoCa", 1, Source(1000), Check(true), 1));
  table.HoldDtls(1, Source(1000), Bytes(100, 0x16));
  // Offered again (same credentials): a fresh start.
  table.Expect(kOffered);
  const std::optional<EarlyCheckTable::Early> early = table.Take("LoCa");
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->checks.empty());
  EXPECT_TRUE(early->dtls.empty());
}

}  // namespace
}  // namespace webrtc::internal
