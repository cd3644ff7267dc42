/*
 * Tests parseRtpPacket on packets built by test::rtpPacket from field sets. It checks the header
 * fields and that the payload excludes CSRCs, extension and padding without altering the input. It
 * also checks rejection of packets whose counts or lengths overrun, and the wrapping helpers
 * seqDelta, timestampDelta and looksLikeRtcp.
 */
#include "rtp/RtpPacket.h"

#include <gtest/gtest.h>

#include "rtp/SequenceNumber.h"
#include "support/RtpBuilder.h"

namespace streamkit::rtp {
namespace {

using test::Bytes;
using test::RtpFields;

TEST(RtpPacketTest, HeaderFieldsAndPayloadWithoutCsrcExtensionAndPadding) {
  struct Case {
    const char* name;
    RtpFields fields;
  };
  // The last case puts every field at its extreme, including 15 CSRCs and a single padding octet.
  const Case cases[] = {
      {"plain", {}},
      {"csrcs", {.csrcCount = 3}},
      {"extension", {.extensionWords = 2}},
      {"padding", {.paddingBytes = 4}},
      {"everything",
       {.payloadType = 0,
        .sequenceNumber = 65535,
        .timestamp = 0xffffffff,
        .marker = true,
        .csrcCount = 15,
        .extensionWords = 1,
        .paddingBytes = 1}},
  };
  const Bytes payload = {1, 2, 3, 4, 5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = test::rtpPacket(c.fields, payload);
    const Bytes before = data;
    const auto parsed = parseRtpPacket(data);
    ASSERT_TRUE(std::holds_alternative<RtpPacket>(parsed));
    const auto& packet = std::get<RtpPacket>(parsed);
    EXPECT_EQ(packet.payloadType, c.fields.payloadType);
    EXPECT_EQ(packet.sequenceNumber, c.fields.sequenceNumber);
    EXPECT_EQ(packet.timestamp, c.fields.timestamp);
    EXPECT_EQ(packet.ssrc, c.fields.ssrc);
    EXPECT_EQ(packet.marker, c.fields.marker);
    EXPECT_EQ(Bytes(packet.payload.begin(), packet.payload.end()), payload);
    EXPECT_EQ(data, before);  // input untouched
  }
}

TEST(RtpPacketTest, MalformedPacketsAreRejected) {
  const Bytes good =
      test::rtpPacket({.csrcCount = 1, .extensionWords = 1, .paddingBytes = 2}, {9, 9, 9});
  struct Case {
    const char* name;
    std::size_t index;
    std::uint8_t value;
  };
  // Offsets follow from a 12-octet header, one CSRC at 12 and the extension header at 16, whose
  // length field ends at octet 19. The last octet is the padding count.
  const Case cases[] = {
      {"version 1", 0, static_cast<std::uint8_t>(0x40 | (good[0] & 0x3f))},
      {"csrc count beyond packet", 0, static_cast<std::uint8_t>((good[0] & 0xf0) | 0x0f)},
      {"extension length beyond packet", 19, 0xff},
      {"padding longer than payload", good.size() - 1, 0xfe},
      {"padding length zero", good.size() - 1, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    bad[c.index] = c.value;
    EXPECT_TRUE(std::holds_alternative<RtpParseError>(parseRtpPacket(bad)));
  }
  // Eleven octets is shorter than the fixed 12-octet header.
  EXPECT_TRUE(std::holds_alternative<RtpParseError>(
      parseRtpPacket(Bytes(good.begin(), good.begin() + 11))));
}

TEST(RtpPacketTest, SequenceAndTimestampArithmeticWraps) {
  // Deltas are signed distances taken modulo 2^16, so 65535 to 0 is +1 and 100 to 50 is -50.
  EXPECT_EQ(seqDelta(65535, 0), 1);
  EXPECT_EQ(seqDelta(0, 65535), -1);
  EXPECT_EQ(seqDelta(100, 50), -50);
  // 0xffffff00 to 0x100 wraps: 0x100 to the wrap plus 0x100 after it gives 0x200.
  EXPECT_EQ(timestampDelta(0xffffff00u, 0x100u), 0x200);
  EXPECT_TRUE(looksLikeRtcp(Bytes{0x80, 200}));
  EXPECT_FALSE(looksLikeRtcp(Bytes{0x80, 96}));
  // With the marker bit set, payload type 96 makes the second octet 224, which is still not read
  // as RTCP.
  EXPECT_FALSE(looksLikeRtcp(Bytes{0x80, 0x80 | 96}));  // marker + PT 96
}

}  // namespace
}  // namespace streamkit::rtp
