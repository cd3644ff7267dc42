// The remote SSRCs a connection lets through to its SRTP decoder, and the
// RTCP it handles per second.

#include "transport/remote_ssrc_gate.h"

#include <gtest/gtest.h>

#include <vector>

namespace webrtc::internal {
namespace {

constexpr size_t kLearned = RemoteSsrcGate::kMaxLearned;
constexpr int kRate = RemoteSsrcGate::kMaxRtcpPerSecond;

TEST(RemoteSsrcGateTest, NamedAndFirstLearnedSsrcsPassOthersDoNot) {
  RemoteSsrcGate gate;
  const std::vector<uint32_t> named = {100, 101, 100};
  gate.Name(named);
  for (uint32_t ssrc = 1; ssrc <= kLearned; ++ssrc)
    EXPECT_TRUE(gate.Admit(ssrc)) << ssrc;
  EXPECT_EQ(gate.learned_count(), kLearned);
  EXPECT_FALSE(gate.MayPass(kLearned + 1));
  EXPECT_FALSE(gate.Learn(kLearned + 1));
  // Those known still pass once the room is taken.
  for (const uint32_t ssrc : {1u, static_cast<uint32_t>(kLearned), 100u, 101u})
    EXPECT_TRUE(gate.MayPass(ssrc)) << ssrc;
  // A named SSRC takes no room among the learned ones.
  EXPECT_EQ(gate.learned_count(), kLearned);
}

TEST(RemoteSsrcGateTest, AnSsrcNotLearnedLeavesItsRoom) {
  RemoteSsrcGate gate;
  // Packets that may pass but fail authentication are never learned.
  for (uint32_t ssrc = 1; ssrc <= 1000; ++ssrc)
    EXPECT_TRUE(gate.MayPass(ssrc));
  EXPECT_EQ(gate.learned_count(), 0u);
  EXPECT_TRUE(gate.Learn(7));
  EXPECT_TRUE(gate.Learn(7));
  EXPECT_EQ(gate.learned_count(), 1u);
}

TEST(RemoteSsrcGateTest, NamesBeyondTheBoundAreIgnored) {
  RemoteSsrcGate gate;
  std::vector<uint32_t> named;
  for (uint32_t ssrc = 1; ssrc <= RemoteSsrcGate::kMaxNamed + 10; ++ssrc)
    named.push_back(ssrc);
  gate.Name(named);
  EXPECT_TRUE(gate.MayPass(RemoteSsrcGate::kMaxNamed));
  for (uint32_t ssrc = 1000; ssrc < 1000 + kLearned; ++ssrc)
    gate.Learn(ssrc);
  EXPECT_FALSE(gate.MayPass(RemoteSsrcGate::kMaxNamed + 1));
}

TEST(RemoteSsrcGateTest, RtcpRateIsBounded) {
  struct Case {
    int64_t pause_ms;  // after the burst that empties the bucket
    int passed;        // of as many packets as the bucket holds
  };
  const Case cases[] = {{0, 0}, {5, 1}, {500, kRate / 2}, {1000, kRate},
                        {60'000, kRate}};
  for (const Case& c : cases) {
    RemoteSsrcGate gate;
    int burst = 0;
    while (gate.TakeRtcp(1000) && burst <= kRate)
      ++burst;
    EXPECT_EQ(burst, kRate);
    int passed = 0;
    for (int i = 0; i < kRate; ++i)
      passed += gate.TakeRtcp(1000 + c.pause_ms);
    EXPECT_EQ(passed, c.passed) << "after " << c.pause_ms << " ms";
  }
}

// The first 12 bytes of an RTCP receiver report or of an RTP packet.
std::vector<uint8_t> ReportHead(uint32_t ssrc) {
  return {0x81, 201, 0, 7, static_cast<uint8_t>(ssrc >> 24),
          static_cast<uint8_t>(ssrc >> 16), static_cast<uint8_t>(ssrc >> 8),
          static_cast<uint8_t>(ssrc), 0, 0, 0, 0};
}
std::vector<uint8_t> RtpHead(uint32_t ssrc) {
  return {0x80, 96, 0, 1, 0, 0, 0, 0, static_cast<uint8_t>(ssrc >> 24),
          static_cast<uint8_t>(ssrc >> 16), static_cast<uint8_t>(ssrc >> 8),
          static_cast<uint8_t>(ssrc)};
}

// For a decoder the gate cannot see into: packets of new SSRCs hold slots
// until one of theirs comes out authenticated, and no longer than
// kUnconfirmedSlotMs otherwise.
TEST(RemoteSsrcGateTest, OnlyAuthenticatedPacketsKeepTheirSlots) {
  constexpr int64_t kStart = 5000;
  constexpr int64_t kHeld = RemoteSsrcGate::kUnconfirmedSlotMs;
  RemoteSsrcGate gate;
  for (uint32_t ssrc = 1; ssrc <= kLearned; ++ssrc)
    EXPECT_TRUE(gate.AdmitDatagram(ReportHead(ssrc), kStart)) << ssrc;
  EXPECT_EQ(gate.unconfirmed_count(), kLearned);
  EXPECT_EQ(gate.learned_count(), 0u);
  // Every slot is held: a new SSRC waits, one holding a slot passes again.
  EXPECT_FALSE(gate.AdmitDatagram(ReportHead(100), kStart));
  EXPECT_FALSE(gate.AdmitDatagram(RtpHead(100), kStart));
  EXPECT_TRUE(gate.AdmitDatagram(RtpHead(2), kStart + 10));

  // Two of them authenticate (a report, a media packet): theirs for good.
  gate.LearnDecoded(ReportHead(3));
  gate.LearnDecoded(RtpHead(5));
  EXPECT_EQ(gate.learned_count(), 2u);
  EXPECT_EQ(gate.unconfirmed_count(), kLearned - 2);
  EXPECT_FALSE(gate.AdmitDatagram(ReportHead(100), kStart + kHeld - 1));

  // The others' slots are freed; the learned ones stay.
  EXPECT_TRUE(gate.AdmitDatagram(ReportHead(100), kStart + kHeld));
  EXPECT_EQ(gate.unconfirmed_count(), 1u);
  for (const uint32_t ssrc : {3u, 5u})
    EXPECT_TRUE(gate.AdmitDatagram(ReportHead(ssrc), kStart + 10 * kHeld));
  EXPECT_EQ(gate.learned_count(), 2u);
  EXPECT_EQ(gate.unconfirmed_count(), 0u);

  // What the gate held no slot for is learned while there is room.
  gate.LearnDecoded(ReportHead(200));
  EXPECT_EQ(gate.learned_count(), 3u);
}

// Each new SSRC costs that decoder a stream for the connection's life:
// forgeries under ever new SSRCs reach it a few a second at most, whatever
// their rate.
TEST(RemoteSsrcGateTest, NewSsrcsReachTheDecoderAtABoundedRate) {
  constexpr int kSeconds = 30;
  RemoteSsrcGate gate;
  uint32_t ssrc = 1;
  int passed = 0;
  for (int64_t now_ms = 1000; now_ms < 1000 + kSeconds * 1000; now_ms += 2)
    passed += gate.AdmitDatagram(RtpHead(ssrc++), now_ms);
  EXPECT_LE(passed, static_cast<int>(kLearned) +
                        kSeconds * RemoteSsrcGate::kNewSsrcsPerSecond);
  EXPECT_GE(passed, kSeconds * RemoteSsrcGate::kNewSsrcsPerSecond);
}

TEST(RemoteSsrcGateTest, ReadsTheSsrcThePacketIsKeyedBy) {
  const std::vector<uint8_t> rtcp = {0x81, 201, 0, 1, 0xde, 0xad, 0xbe, 0xef};
  std::vector<uint8_t> rtp(12, 0);
  rtp[0] = 0x80;
  rtp[8] = 0x12;
  rtp[11] = 0x34;
  uint32_t ssrc = 0;
  EXPECT_TRUE(ReadRtcpSenderSsrc(rtcp, &ssrc));
  EXPECT_EQ(ssrc, 0xdeadbeefu);
  EXPECT_TRUE(ReadRtpSsrc(rtp, &ssrc));
  EXPECT_EQ(ssrc, 0x12000034u);
  EXPECT_FALSE(ReadRtcpSenderSsrc(std::span(rtcp).first(7), &ssrc));
  EXPECT_FALSE(ReadRtpSsrc(std::span(rtp).first(11), &ssrc));
}

}  // namespace
}  // namespace webrtc::internal
