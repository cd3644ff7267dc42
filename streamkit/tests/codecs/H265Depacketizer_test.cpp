/*
 * Runs a table of RTP payload sequences through an H265Depacketizer and compares the NAL units it
 * emits. Each case states whether DONL and DOND fields are present, which is passed to the
 * depacketizer's constructor. The cases cover single units, aggregation packets, fragmentation
 * units with loss and overrun, and PACI.
 */
#include "codecs/h265/H265Depacketizer.h"

#include <gtest/gtest.h>

#include "support/RtpBuilder.h"

namespace streamkit {
namespace {

using test::Bytes;

std::vector<Frame> run(Depacketizer& depacketizer,
                       const std::vector<std::pair<Bytes, bool>>& steps) {
  std::vector<Frame> frames;
  std::uint16_t seq = 1;
  // Each step pairs a payload with its loss flag; sequence numbers simply rise from 1.
  for (const auto& [payload, afterLoss] : steps) {
    const Bytes packet = test::rtpPacket({.sequenceNumber = seq++}, payload);
    depacketizer.push(test::view(packet), afterLoss, frames);
  }
  return frames;
}

// IDR_W_RADL (19): header 0x26 0x01; VPS (32): 0x40 0x01.
const Bytes kIdr = {0x26, 0x01, 0xaf, 0x09, 0x40};
// First header byte 0x40 gives type (0x40 >> 1) & 0x3f = 32.
const Bytes kVps = {0x40, 0x01, 0x0c, 0x01};

TEST(H265DepacketizerTest, PacketisationModes) {
  struct Case {
    const char* name;
    bool donl;
    std::vector<std::pair<Bytes, bool>> steps;
    std::vector<Bytes> frames;
  };
  // 0x60, 0x62 and 0x64 give types 48 (aggregation), 49 (fragment) and 50 (PACI). Fragment header
  // 0x93 is start plus type 19, 0x13 a middle and 0x53 the end. With DONL, the first aggregated
  // unit has a 2-byte DONL and later units a 1-byte DOND.
  const Case cases[] = {
      {"single", false, {{kIdr, false}}, {kIdr}},
      {"single with DONL", true, {{{0x26, 0x01, 0x00, 0x05, 0xaf, 0x09, 0x40}, false}}, {kIdr}},
      {"aggregation of two",
       false,
       {{{0x60, 0x01, 0, 4, 0x40, 0x01, 0x0c, 0x01, 0, 5, 0x26, 0x01, 0xaf, 0x09, 0x40}, false}},
       {kVps, kIdr}},
      {"aggregation with DONL and DOND",
       true,
       {{{0x60, 0x01, 0, 1, 0, 4, 0x40, 0x01, 0x0c, 0x01, 1, 0, 5, 0x26, 0x01, 0xaf, 0x09, 0x40},
         false}},
       {kVps, kIdr}},
      {"fragments rebuild the two-byte header",
       false,
       {{{0x62, 0x01, 0x93, 0xaf}, false},
        {{0x62, 0x01, 0x13, 0x09}, false},
        {{0x62, 0x01, 0x53, 0x40}, false}},
       {kIdr}},
      {"fragments with DONL in the first",
       true,
       {{{0x62, 0x01, 0x93, 0x00, 0x09, 0xaf}, false}, {{0x62, 0x01, 0x53, 0x09, 0x40}, false}},
       {kIdr}},
      {"fragment lost",
       false,
       {{{0x62, 0x01, 0x93, 0xaf}, false}, {{0x62, 0x01, 0x53, 0x40}, true}},
       {}},
      {"aggregation unit overrun",
       false,
       {{{0x60, 0x01, 0, 4, 0x40, 0x01, 0x0c, 0x01, 0, 9, 0x26}, false}},
       {kVps}},
      {"PACI passes whole", false, {{{0x64, 0x01, 0x01, 0x02}, false}}, {{0x64, 0x01, 0x01, 0x02}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag tells the depacketizer to expect DONL and DOND fields.
    H265Depacketizer depacketizer(c.donl);
    EXPECT_EQ(run(depacketizer, c.steps), c.frames);
  }
}

}  // namespace
}  // namespace streamkit
