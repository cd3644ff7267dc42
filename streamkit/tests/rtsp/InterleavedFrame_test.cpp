/*
 * Tests the framing of binary data sent on an RTSP connection. A frame is a four-byte header
 * starting with '$' and holding the channel and the payload length, followed by the payload. The
 * parser reads one frame from the front of a byte span and reports kNeedMore, kDone with the bytes
 * consumed, or kNotAFrame for anything not starting with '$'.
 */
#include "rtsp/InterleavedFrame.h"

#include <gtest/gtest.h>

namespace streamkit::rtsp {
namespace {

TEST(InterleavedFrameTest, ReadsFramesAndWaitsForTheirBytes) {
  const std::vector<uint8_t> payload = {0x80, 0x60, 0x00, 0x01, 0xAA};
  const std::vector<uint8_t> bytes = serializeInterleavedFrame(3, payload);
  ASSERT_EQ(bytes.size(), 9u);
  EXPECT_EQ(bytes[0], '$');
  EXPECT_EQ(bytes[3], 5);

  // Every prefix shorter than the full 9 bytes, the empty one included, must give kNeedMore rather
  // than a partial frame.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_EQ(parseInterleavedFrame(std::span(bytes).first(cut)).status, FrameStatus::kNeedMore)
        << cut;
  }
  // With two frames back to back, one call consumes only the first 9 bytes.
  std::vector<uint8_t> two = bytes;
  two.insert(two.end(), bytes.begin(), bytes.end());
  const InterleavedFrame frame = parseInterleavedFrame(two);
  ASSERT_EQ(frame.status, FrameStatus::kDone);
  EXPECT_EQ(frame.channel, 3);
  EXPECT_EQ(frame.consumed, 9u);
  EXPECT_EQ(std::vector<uint8_t>(frame.payload.begin(), frame.payload.end()), payload);
}

TEST(InterleavedFrameTest, LeavesRtspTextAndEmptyFramesAlone) {
  const std::string text = "RTSP/1.0 200 OK\r\n";
  EXPECT_EQ(
      parseInterleavedFrame(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()))
          .status,
      FrameStatus::kNotAFrame);
  // A zero length is a complete frame: the 4 header bytes are consumed and the payload is empty.
  const uint8_t empty[] = {'$', 1, 0, 0};
  const InterleavedFrame frame = parseInterleavedFrame(empty);
  EXPECT_EQ(frame.status, FrameStatus::kDone);
  EXPECT_EQ(frame.payload.size(), 0u);
  EXPECT_EQ(frame.consumed, 4u);
}

}  // namespace
}  // namespace streamkit::rtsp
