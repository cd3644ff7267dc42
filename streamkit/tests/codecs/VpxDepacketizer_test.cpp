/*
 * Tests two things for VP9 and VP8 RTP payloads: how many octets the payload descriptor takes, and
 * how the depacketizers join payloads into frames. Each `push` takes one RTP packet and a flag
 * that marks packets lost before it, and appends any finished frame to the caller's vector.
 */
#include <gtest/gtest.h>

#include "codecs/vp8/Vp8Depacketizer.h"
#include "codecs/vp9/Vp9Depacketizer.h"
#include "support/RtpBuilder.h"

namespace streamkit {
namespace {

using test::Bytes;

// Each case pairs a payload with the descriptor length expected in front of the trailing 0xaa
// media octet, or `nullopt` when the descriptor cannot be completed inside the payload, including
// on an empty one.
TEST(Vp9DepacketizerTest, DescriptorSizes) {
  struct Case {
    const char* name;
    Bytes payload;
    std::optional<std::size_t> size;
  };
  const Case cases[] = {
      {"flags only", {0x0c, 0xaa}, 1},
      {"7-bit picture id", {0x8c, 0x05, 0xaa}, 2},
      {"15-bit picture id", {0x8c, 0x80, 0x05, 0xaa}, 3},
      {"layers, non-flexible", {0xac, 0x85, 0x01, 0x20, 0x07, 0xaa}, 5},
      {"flexible with two reference diffs", {0xdc, 0x81, 0x02, 0x03, 0x04, 0xaa}, 5},
      {"scalability structure with sizes and one group",
       {0x0e, 0x18, 0x01, 0x40, 0x00, 0xf0, 0x01, 0x04, 0x01, 0xaa},
       9},
      {"picture id missing", {0x80}, std::nullopt},
      {"three reference diffs promised, two present", {0x50, 0x03, 0x03}, std::nullopt},
      {"sizes beyond payload", {0x02, 0xf0, 0x00}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The trace names the failing case, because one loop checks every row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vp9DescriptorSize(c.payload), c.size);
  }
}

// A frame runs from the packet that opens it to the packet that closes it, and `p2` carries the
// middle with neither flag set.
TEST(Vp9DepacketizerTest, FrameFromBeginToEndBitAndLossDropsIt) {
  Vp9Depacketizer depacketizer;
  std::vector<Frame> frames;
  const Bytes p1 = test::rtpPacket({.sequenceNumber = 1}, {0x88, 0x01, 'a', 'b'});
  const Bytes p2 = test::rtpPacket({.sequenceNumber = 2}, {0x80, 0x01, 'c'});
  const Bytes p3 = test::rtpPacket({.sequenceNumber = 3, .marker = true}, {0x84, 0x01, 'd'});
  for (const Bytes* p : {&p1, &p2, &p3}) depacketizer.push(test::view(*p), false, frames);
  EXPECT_EQ(frames, (std::vector<Frame>{{'a', 'b', 'c', 'd'}}));
  frames.clear();
  depacketizer.push(test::view(p1), false, frames);
  // Here `p2` is skipped and the loss flag is set on `p3`, so the half-built frame is thrown away
  // and no frame is emitted.
  depacketizer.push(test::view(p3), true, frames);
  EXPECT_TRUE(frames.empty());
  // A single packet that both opens and closes a frame is emitted at once, which shows the
  // depacketizer recovers after a dropped frame.
  const Bytes whole = test::rtpPacket({.sequenceNumber = 9}, {0x0c, 'x'});
  depacketizer.push(test::view(whole), false, frames);
  EXPECT_EQ(frames, (std::vector<Frame>{{'x'}}));
}

TEST(Vp8DepacketizerTest, FrameFromPartitionStartToMarker) {
  Vp8Depacketizer depacketizer;
  std::vector<Frame> frames;
  const Bytes p1 = test::rtpPacket({.sequenceNumber = 1},
                                   {0x90, 0x80, 0x81, 0x02, 'a'});  // X, S; I with 15-bit id
  const Bytes p2 =
      test::rtpPacket({.sequenceNumber = 2, .marker = true}, {0x01, 'b'});  // partition 1
  depacketizer.push(test::view(p1), false, frames);
  depacketizer.push(test::view(p2), false, frames);
  EXPECT_EQ(frames, (std::vector<Frame>{{'a', 'b'}}));
  // A descriptor cut off inside its extension gives `nullopt`, while the four-octet form is
  // measured exactly.
  EXPECT_EQ(vp8DescriptorSize(Bytes{0x80, 0x80}), std::nullopt);
  EXPECT_EQ(vp8DescriptorSize(Bytes{0x80, 0x70, 0x00, 0x00}), 4u);
}

}  // namespace
}  // namespace streamkit
