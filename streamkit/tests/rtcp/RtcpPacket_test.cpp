/*
 * Exercises RTCP compound parsing and receiver report building. A sender report is assembled octet
 * by octet with the byte-writing helpers, and buildReceiverReport output is appended to it or
 * parsed alone. parseCompound returns either a CompoundPacket grouped by packet type or an
 * RtcpParseError.
 */
#include "rtcp/RtcpPacket.h"

#include <gtest/gtest.h>

#include "util/ByteReader.h"

namespace streamkit::rtcp {
namespace {

std::vector<std::uint8_t> senderReport() {
  // Version 2 with one report block and type 200. Length 12 means 13 words, or 52 octets: 28
  // octets of sender info plus a 24-octet report block.
  std::vector<std::uint8_t> sr;
  appendU8(sr, 0x81);
  appendU8(sr, 200);
  appendU16(sr, 12);
  appendU32(sr, 0xabcdef01);
  appendU32(sr, 3900000000u);
  appendU32(sr, 0x80000000u);
  appendU32(sr, 123456);
  appendU32(sr, 10);
  appendU32(sr, 1000);
  // one report block
  appendU32(sr, 0x1111);
  appendU8(sr, 64);
  // A 24-bit two's complement field, so the parser must sign-extend it.
  appendU24(sr, 0xfffffe);  // -2
  appendU32(sr, 70000);
  appendU32(sr, 33);
  appendU32(sr, 0x12345678);
  appendU32(sr, 65536);
  return sr;
}

TEST(RtcpPacketTest, CompoundWithSenderReportSdesAndBye) {
  auto data = senderReport();
  // With the last argument true, the built data also carries a BYE for 0x2222. The SDES holding
  // the cname shows only as type 202 in otherTypes.
  const auto rr = buildReceiverReport(0x2222, {}, "host", true);
  data.insert(data.end(), rr.begin(), rr.end());
  const auto parsed = parseCompound(data);
  ASSERT_TRUE(std::holds_alternative<CompoundPacket>(parsed));
  const auto& compound = std::get<CompoundPacket>(parsed);
  ASSERT_EQ(compound.senderReports.size(), 1u);
  const auto& sr = compound.senderReports[0];
  EXPECT_EQ(sr.ssrc, 0xabcdef01u);
  EXPECT_EQ(sr.ntpSeconds, 3900000000u);
  EXPECT_EQ(sr.ntpFraction, 0x80000000u);
  EXPECT_EQ(sr.rtpTimestamp, 123456u);
  ASSERT_EQ(sr.reports.size(), 1u);
  EXPECT_EQ(sr.reports[0].cumulativeLost, -2);
  EXPECT_EQ(sr.reports[0].fractionLost, 64);
  ASSERT_EQ(compound.receiverReports.size(), 1u);
  EXPECT_EQ(compound.receiverReports[0].ssrc, 0x2222u);
  EXPECT_EQ(compound.otherTypes, std::vector<std::uint8_t>{202});
  ASSERT_EQ(compound.byes.size(), 1u);
  EXPECT_EQ(compound.byes[0].ssrcs, std::vector<std::uint32_t>{0x2222});
}

TEST(RtcpPacketTest, ReceiverReportRoundTripsWithPaddedCname) {
  // highestExtSeq uses a value beyond 16 bits to check its full width.
  ReportBlock block{0x99, 12, 300, 0x1ffff, 77, 0xaabbccdd, 1234};
  // Cname lengths 0, 1, 3, 4 and 12 need different amounts of SDES padding, and every result must
  // land on a four-octet boundary.
  for (const std::string cname : {"", "a", "abc", "abcd", "host.example"}) {
    SCOPED_TRACE(cname);
    const auto data = buildReceiverReport(7, {block}, cname, false);
    EXPECT_EQ(data.size() % 4, 0u);
    const auto parsed = parseCompound(data);
    ASSERT_TRUE(std::holds_alternative<CompoundPacket>(parsed));
    const auto& report = std::get<CompoundPacket>(parsed).receiverReports.at(0);
    ASSERT_EQ(report.reports.size(), 1u);
    const auto& got = report.reports[0];
    EXPECT_EQ(got.ssrc, block.ssrc);
    EXPECT_EQ(got.fractionLost, block.fractionLost);
    EXPECT_EQ(got.cumulativeLost, block.cumulativeLost);
    EXPECT_EQ(got.highestExtSeq, block.highestExtSeq);
    EXPECT_EQ(got.jitter, block.jitter);
    EXPECT_EQ(got.lastSR, block.lastSR);
    EXPECT_EQ(got.delaySinceLastSR, block.delaySinceLastSR);
  }
}

TEST(RtcpPacketTest, MalformedCompoundsAreRejected) {
  const auto good = senderReport();
  struct Case {
    const char* name;
    std::size_t index;
    std::uint8_t value;
  };
  // Length 13 claims 56 octets where 52 exist, and a count of 2 needs a second report block that
  // is absent.
  const Case cases[] = {
      {"version 0", 0, 0x01},
      {"length beyond data", 3, 13},
      {"report count beyond SR", 0, 0x82},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bad = good;
    bad[c.index] = c.value;
    EXPECT_TRUE(std::holds_alternative<RtcpParseError>(parseCompound(bad)));
  }
  // Dropping the last octet leaves the declared length past the end.
  EXPECT_TRUE(std::holds_alternative<RtcpParseError>(
      parseCompound(std::vector<std::uint8_t>(good.begin(), good.end() - 1))));
}

}  // namespace
}  // namespace streamkit::rtcp
