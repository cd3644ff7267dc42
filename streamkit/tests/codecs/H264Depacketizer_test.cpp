/*
 * Runs a table of RTP payload sequences through an H264Depacketizer and compares the NAL units it
 * emits. run wraps each payload in an RTP packet and passes the step's loss flag along. The cases
 * cover single units, STAP-A, STAP-B, MTAP16, FU-A and FU-B, including truncated aggregates and
 * lost or missing fragments.
 */
#include "codecs/h264/H264Depacketizer.h"

#include <gtest/gtest.h>

#include "support/RtpBuilder.h"

namespace streamkit {
namespace {

using test::Bytes;

struct Step {
  Bytes payload;
  // Set when the packet follows a gap in the stream.
  bool afterLoss = false;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<Bytes> frames;
};

std::vector<Frame> run(Depacketizer& depacketizer, const std::vector<Step>& steps) {
  std::vector<Frame> frames;
  // Sequence numbers rise by one per step, so loss is signalled only through afterLoss.
  std::uint16_t seq = 1;
  for (const Step& step : steps) {
    const Bytes packet = test::rtpPacket({.sequenceNumber = seq++}, step.payload);
    depacketizer.push(test::view(packet), step.afterLoss, frames);
  }
  return frames;
}

// NAL headers 0x65, 0x67 and 0x68 are types 5 (IDR), 7 (SPS) and 8 (PPS), each with NRI 3.
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33};
const Bytes kSps = {0x67, 0x42, 0xe0, 0x1f};
const Bytes kPps = {0x68, 0xce, 0x3c, 0x80};

TEST(H264DepacketizerTest, PacketisationModes) {
  // FU indicator 0x7c is type 28 with NRI 3; header 0x85 is start plus type 5, 0x05 is a middle
  // and 0x45 an end, so the rebuilt header is 0x60 | 5 = 0x65. In the overrun case the second size
  // of 9 exceeds the two bytes left. The MTAP16 unit size of 7 covers DOND, the 2-byte offset and
  // the 4-byte PPS.
  const Case cases[] = {
      {"single NAL unit", {{kIdr}}, {kIdr}},
      {"STAP-A with three units",
       {{{0x18, 0,    4,    0x67, 0x42, 0xe0, 0x1f, 0,    4,    0x68,
          0xce, 0x3c, 0x80, 0,    5,    0x65, 0x88, 0x84, 0x00, 0x33}}},
       {kSps, kPps, kIdr}},
      {"STAP-A whose second unit overruns",
       {{{0x18, 0, 4, 0x67, 0x42, 0xe0, 0x1f, 0, 9, 0x68, 0xce}}},
       {kSps}},
      {"STAP-B skips the DON", {{{0x19, 0x12, 0x34, 0, 4, 0x67, 0x42, 0xe0, 0x1f}}}, {kSps}},
      {"MTAP16 skips DOND and timestamp offset",
       {{{0x1a, 0x00, 0x01, 0, 7, 0x05, 0x00, 0x10, 0x68, 0xce, 0x3c, 0x80}}},
       {kPps}},
      {"FU-A in five fragments rebuilds the header",
       {{{0x7c, 0x85, 0x88}},
        {{0x7c, 0x05, 0x84}},
        {{0x7c, 0x05}},
        {{0x7c, 0x05, 0x00}},
        {{0x7c, 0x45, 0x33}}},
       {kIdr}},
      {"FU-A with a lost middle fragment is dropped",
       {{{0x7c, 0x85, 0x88}}, {{0x7c, 0x05, 0x00}, true}, {{0x7c, 0x45, 0x33}}, {kSps}},
       {kSps}},
      {"FU-A without its start is dropped", {{{0x7c, 0x05, 0x84}}, {{0x7c, 0x45, 0x33}}}, {}},
      {"FU-A start after an unfinished one starts over",
       {{{0x7c, 0x85, 0x11}}, {{0x7c, 0x85, 0x88, 0x84}}, {{0x7c, 0x45, 0x00, 0x33}}},
       {kIdr}},
      {"FU-B carries a DON in its first fragment",
       {{{0x7d, 0x85, 0x00, 0x07, 0x88, 0x84}}, {{0x7c, 0x45, 0x00, 0x33}}},
       {kIdr}},
      {"reserved types and empty payloads are ignored", {{{0x1e, 1, 2}}, {{}}, {{0x00}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H264Depacketizer depacketizer;
    // A fresh depacketizer per case keeps leftover fragments from one case out of the next.
    EXPECT_EQ(run(depacketizer, c.steps), c.frames);
  }
}

}  // namespace
}  // namespace streamkit
