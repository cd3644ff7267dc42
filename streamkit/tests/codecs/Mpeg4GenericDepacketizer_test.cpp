#include "codecs/mpeg4/Mpeg4GenericDepacketizer.h"

#include <gtest/gtest.h>

#include "support/RtpBuilder.h"

namespace streamkit {
namespace {

using test::Bytes;

TEST(Mpeg4GenericDepacketizerTest, AacHbrSplitsAccessUnitsAndJoinsFragments) {
  // AAC-hbr: sizelength 13, indexlength 3, indexdeltalength 3 -> 16-bit AU headers.
  Mpeg4GenericDepacketizer depacketizer(13, 3, 3);
  std::vector<Frame> frames;
  // Two AUs of 3 and 2 bytes: headers 0x0018 (3<<3) and 0x0010 (2<<3).
  const Bytes two = test::rtpPacket({.sequenceNumber = 1, .marker = true},
                                    {0x00, 0x20, 0x00, 0x18, 0x00, 0x10, 1, 2, 3, 4, 5});
  depacketizer.push(test::view(two), false, frames);
  EXPECT_EQ(frames, (std::vector<Frame>{{1, 2, 3}, {4, 5}}));
  frames.clear();
  // One AU of 5 bytes over two packets.
  const Bytes first = test::rtpPacket({.sequenceNumber = 2}, {0x00, 0x10, 0x00, 0x28, 1, 2, 3});
  const Bytes second =
      test::rtpPacket({.sequenceNumber = 3, .marker = true}, {0x00, 0x10, 0x00, 0x28, 4, 5});
  depacketizer.push(test::view(first), false, frames);
  depacketizer.push(test::view(second), false, frames);
  EXPECT_EQ(frames, (std::vector<Frame>{{1, 2, 3, 4, 5}}));
  frames.clear();
  depacketizer.push(test::view(first), false, frames);
  depacketizer.push(test::view(second), true, frames);  // first part lost
  EXPECT_TRUE(frames.empty());
  // An AU header that promises more than two AUs of data hold.
  const Bytes overrun = test::rtpPacket({.sequenceNumber = 9, .marker = true},
                                        {0x00, 0x20, 0x00, 0x18, 0x00, 0xf0, 1, 2, 3, 4});
  depacketizer.push(test::view(overrun), false, frames);
  EXPECT_EQ(frames, (std::vector<Frame>{{1, 2, 3}}));
}

}  // namespace
}  // namespace streamkit
