/*
 * Checks the DCEP message codec. Opens from WriteDataChannelOpen must read back unchanged through
 * ParseDataChannelOpen for each reliability kind and priority. Opens laid out byte by byte must
 * parse. Malformed opens and anything but an ack must be rejected. PpidFor and the PPID predicates
 * must agree on the four user-data identifiers.
 */
#include "transport/data_channel_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace webrtc::internal {
namespace {

// An empty optional leaves that limit unset, which the cases below expect to write as a reliable
// channel type.
DataChannelParameters Parameters(bool ordered, std::optional<uint16_t> max_retransmits,
                                 std::optional<uint16_t> max_life_time_ms, std::string protocol,
                                 uint8_t priority_class) {
  DataChannelParameters parameters;
  parameters.ordered = ordered;
  parameters.max_retransmits = max_retransmits;
  parameters.max_packet_life_time_ms = max_life_time_ms;
  parameters.protocol = std::move(protocol);
  parameters.priority_class = priority_class;
  return parameters;
}

TEST(DataChannelProtocolTest, OpenRoundTripsEveryChannelType) {
  struct Case {
    std::string label;
    DataChannelParameters parameters;
    uint8_t channel_type;
  };
  // Covers an empty and a 300-byte label, a 70-byte protocol, the largest 16-bit lifetime and
  // every priority class from 0 to 3.
  const std::vector<Case> cases = {
      {"chat", Parameters(true, {}, {}, "", 0), 0x00},
      {"", Parameters(false, {}, {}, "json", 1), 0x80},
      {"game", Parameters(true, 3, {}, "", 2), 0x01},
      {"game", Parameters(false, 0, {}, "p", 3), 0x81},
      {"voice", Parameters(true, {}, 150, "", 0), 0x02},
      {std::string(300, 'x'), Parameters(false, {}, 65535, std::string(70, 'y'), 0), 0x82},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> wire = WriteDataChannelOpen(c.label, c.parameters);
    // Twelve header bytes come before the label and protocol, so "chat" with no protocol is 16
    // bytes.
    ASSERT_EQ(wire.size(), 12 + c.label.size() + c.parameters.protocol.size());
    EXPECT_EQ(wire[0], kDcepOpen);
    // 0x80 marks unordered, and the low bits give 0x00 reliable, 0x01 retransmit-limited or 0x02
    // lifetime-limited. A limit of 0 retransmits still gives 0x81, not a reliable type.
    EXPECT_EQ(wire[1], c.channel_type) << c.label;
    const std::optional<DataChannelOpen> open = ParseDataChannelOpen(wire);
    ASSERT_TRUE(open) << c.label;
    EXPECT_EQ(open->label, c.label);
    EXPECT_EQ(open->parameters.ordered, c.parameters.ordered);
    EXPECT_EQ(open->parameters.max_retransmits, c.parameters.max_retransmits);
    EXPECT_EQ(open->parameters.max_packet_life_time_ms, c.parameters.max_packet_life_time_ms);
    EXPECT_EQ(open->parameters.protocol, c.parameters.protocol);
    EXPECT_EQ(open->parameters.priority_class, c.parameters.priority_class);
  }
}

TEST(DataChannelProtocolTest, ParsesWhatBrowsersSend) {
  // Reliable ordered "chat" at normal priority with protocol "p", and a
  // retransmission limit of 70000 (beyond 16 bits: kept as the most we hold).
  const std::vector<uint8_t> reliable = {0x03, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 4, 0, 1,
                                         'c',  'h',  'a',  't',  'p'};
  // The priority field is 0x0100 (256), read as class 0, and the label and protocol lengths are 4
  // and 1.
  const std::optional<DataChannelOpen> open = ParseDataChannelOpen(reliable);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->label, "chat");
  EXPECT_EQ(open->parameters.protocol, "p");
  EXPECT_EQ(open->parameters.priority_class, 0);
  // Channel type 0x01 with priority 0x0200 (512), read as class 2. The reliability field
  // 0x00011170 is 70000.
  const std::vector<uint8_t> limited = {0x03, 0x01, 0x02, 0x00, 0x00, 0x01, 0x11, 0x70, 0, 0, 0, 0};
  ASSERT_TRUE(ParseDataChannelOpen(limited));
  EXPECT_EQ(ParseDataChannelOpen(limited)->parameters.max_retransmits, 0xffff);
  EXPECT_EQ(ParseDataChannelOpen(limited)->parameters.priority_class, 2);
}

TEST(DataChannelProtocolTest, RejectsMalformedOpen) {
  // Each case breaks one rule: fewer than the 12 header bytes, a type other than open, a channel
  // type outside the six defined, or lengths reaching past the data.
  const std::vector<std::vector<uint8_t>> cases = {
      {},
      {0x03},
      {0x03, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0},         // header cut short
      {0x02, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},      // an ACK's type
      {0x03, 0x03, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},      // unknown channel type
      {0x03, 0x7f, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},      // unknown channel type
      {0x03, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 2, 0, 0, 'a'}, // label beyond the end
      {0x03, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 'a'},  // protocol beyond
      {0x03, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff},  // both huge
  };
  for (const auto& message : cases)
    EXPECT_FALSE(ParseDataChannelOpen(message)) << message.size();
  // WriteDataChannelAck's output is recognised, while an empty message and an open's type byte are
  // not.
  EXPECT_TRUE(IsDataChannelAck(WriteDataChannelAck()));
  EXPECT_FALSE(IsDataChannelAck({}));
  EXPECT_FALSE(IsDataChannelAck(std::vector<uint8_t>{0x03}));
}

TEST(DataChannelProtocolTest, PayloadIdentifiers) {
  // The first argument selects binary and the second an empty message: 51 text, 53 binary, 56
  // empty text, 57 empty binary.
  EXPECT_EQ(PpidFor(false, false), 51u);
  EXPECT_EQ(PpidFor(true, false), 53u);
  EXPECT_EQ(PpidFor(false, true), 56u);
  EXPECT_EQ(PpidFor(true, true), 57u);
  for (const uint32_t ppid : {51u, 53u, 56u, 57u}) {
    EXPECT_TRUE(IsUserDataPpid(ppid));
    EXPECT_EQ(IsBinaryPpid(ppid), ppid == 53 || ppid == 57);
    EXPECT_EQ(IsEmptyPpid(ppid), ppid >= 56);
  }
  // The control protocol and the deprecated partial-message identifiers.
  for (const uint32_t ppid : {0u, 50u, 52u, 54u, 55u})
    EXPECT_FALSE(IsUserDataPpid(ppid)) << ppid;
}

}  // namespace
}  // namespace webrtc::internal
