#include "PeerEviction.h"

#include <gtest/gtest.h>

#include <vector>

TEST(PeerToEvictTest, ChoosesTheOldestOnlyWhenFull) {
  const std::vector<PeerAge> peers = {{"a", 300}, {"b", 100}, {"c", 200}};
  struct Case {
    int maximum;
    std::string expected;
  } const cases[] = {
      {0, ""},    // no maximum
      {-1, ""},   // no maximum either
      {4, ""},    // room left
      {3, "b"},   // full: the earliest creation time, whatever the id
      {2, "b"},   // over the maximum (concurrent creations) still evicts one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(peerToEvict(peers, c.maximum), c.expected) << "maximum " << c.maximum;
  }
  EXPECT_EQ(peerToEvict({}, 1), "");
}

TEST(PeerToEvictTest, TiesGoToTheFirstPeerIdAndTimesCompareUnsigned) {
  const std::vector<PeerAge> tie = {{"x1", 50}, {"x2", 50}, {"x3", 70}};
  EXPECT_EQ(peerToEvict(tie, 3), "x1");
  // A negative time reads as a huge unsigned one: it is evicted last ...
  const std::vector<PeerAge> negative = {{"a", -5}, {"b", 10}};
  EXPECT_EQ(peerToEvict(negative, 2), "b");
  // ... and the largest unsigned value never beats the starting minimum.
  const std::vector<PeerAge> maximal = {{"a", -1}};
  EXPECT_EQ(peerToEvict(maximal, 1), "");
}
