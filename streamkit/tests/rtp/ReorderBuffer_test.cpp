/*
 * Tests ReorderBuffer, which holds RTP payloads by sequence number and releases them in order
 * through pop, marking the first packet after a gap with afterLoss. A gap is waited on until the
 * oldest held packet has waited the configured time, and nextDeadline reports that instant. A full
 * buffer releases packets without waiting.
 */
#include "rtp/ReorderBuffer.h"

#include <gtest/gtest.h>

namespace streamkit::rtp {
namespace {

using namespace std::chrono_literals;
using Clock = ReorderBuffer::Clock;

struct Out {
  std::uint16_t seq;
  bool afterLoss;
  bool operator==(const Out&) const = default;
};

// Pops everything that can be released at the given time.
std::vector<Out> drain(ReorderBuffer& buffer, Clock::time_point now) {
  std::vector<Out> out;
  while (auto released = buffer.pop(now))
    out.push_back({released->sequenceNumber, released->afterLoss});
  return out;
}

std::vector<std::uint8_t> payload() { return {0}; }

TEST(ReorderBufferTest, ReordersAcrossTheWrapAndDropsLateAndDuplicates) {
  ReorderBuffer buffer;
  const auto t0 = Clock::now();
  buffer.insert(65534, payload(), t0);
  EXPECT_EQ(drain(buffer, t0), (std::vector<Out>{{65534, false}}));
  // The first packet is released at once. 0 after 65534 leaves 65535 missing across the wrap, so 0
  // is held and a deadline is set.
  buffer.insert(0, payload(), t0);  // 65535 is missing
  EXPECT_TRUE(drain(buffer, t0).empty());
  EXPECT_TRUE(buffer.nextDeadline().has_value());
  buffer.insert(65535, payload(), t0 + 10ms);
  // 0 is already held, so the second insert is refused.
  EXPECT_FALSE(buffer.insert(0, payload(), t0 + 10ms));  // duplicate
  EXPECT_EQ(drain(buffer, t0 + 10ms), (std::vector<Out>{{65535, false}, {0, false}}));
  // 65530 is behind what was already released, so it is refused and is not counted as lost.
  EXPECT_FALSE(buffer.insert(65530, payload(), t0 + 20ms));  // late
  EXPECT_EQ(buffer.lostCount(), 0u);
}

TEST(ReorderBufferTest, GapIsDeclaredLostAfterTheWait) {
  ReorderBuffer buffer(100ms);
  const auto t0 = Clock::now();
  buffer.insert(10, payload(), t0);
  drain(buffer, t0);
  buffer.insert(13, payload(), t0 + 5ms);
  buffer.insert(14, payload(), t0 + 6ms);
  EXPECT_TRUE(drain(buffer, t0 + 104ms).empty());
  // The deadline is 13's arrival at 5ms plus the 100ms wait.
  EXPECT_EQ(*buffer.nextDeadline(), t0 + 105ms);
  EXPECT_EQ(drain(buffer, t0 + 105ms), (std::vector<Out>{{13, true}, {14, false}}));
  // Sequence numbers 11 and 12 were skipped.
  EXPECT_EQ(buffer.lostCount(), 2u);
  EXPECT_FALSE(buffer.insert(12, payload(), t0 + 106ms));  // came too late
}

TEST(ReorderBufferTest, RestartedNumberingStartsAfresh) {
  ReorderBuffer buffer;
  const auto t0 = Clock::now();
  buffer.insert(40000, payload(), t0);
  drain(buffer, t0);
  // A jump this large from 40000 is treated as a restart: 7 is released at once with afterLoss
  // instead of waiting for the gap to fill.
  buffer.insert(7, payload(), t0);
  EXPECT_EQ(drain(buffer, t0), (std::vector<Out>{{7, true}}));
  buffer.insert(8, payload(), t0);
  EXPECT_EQ(drain(buffer, t0), (std::vector<Out>{{8, false}}));
}

TEST(ReorderBufferTest, OverflowReleasesWithoutWaiting) {
  ReorderBuffer buffer(100ms, 4);
  const auto t0 = Clock::now();
  buffer.insert(1, payload(), t0);
  drain(buffer, t0);
  // Five packets go into a buffer of four while 2 is missing, forcing release at the same instant,
  // starting with 3 after loss.
  for (std::uint16_t seq = 3; seq <= 7; ++seq) buffer.insert(seq, payload(), t0);
  const auto out = drain(buffer, t0);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front(), (Out{3, true}));
  EXPECT_EQ(out.size(), 5u);
}

}  // namespace
}  // namespace streamkit::rtp
