/*
 * Tests `parseBlock` on Matroska block payloads built with `blockPayload`. It covers the track
 * number and the relative timestamp, and how each lacing mode splits the data into frame ranges.
 * Every hostile layout must be reported as `kMalformed`.
 */
#include "mkv/MatroskaBlock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EbmlTestWriter.h"

namespace streamkit::mkv {
namespace {

using mkvtest::blockPayload;
using mkvtest::Bytes;
using mkvtest::cat;

// The frame offsets index the full block payload, header included, so the same payload that was
// parsed has to be passed here.
std::vector<std::string> frameTexts(const Block& block, const Bytes& payload) {
  std::vector<std::string> out;
  for (const FrameRange& range : block.frames) {
    out.emplace_back(payload.begin() + static_cast<long>(range.offset),
                     payload.begin() + static_cast<long>(range.offset + range.size));
  }
  return out;
}

struct LacingCase {
  const char* name;
  uint8_t flags;
  Bytes laceData;  // frame count - 1, sizes, frames
  std::vector<std::string> frames;
};

TEST(MatroskaBlockTest, SplitsEveryKindOfLacing) {
  const Bytes abc = {'a', 'b', 'c'};
  const LacingCase cases[] = {
      {"none", 0x80, abc, {"abc"}},
      {"xiph", 0x02, cat({{2, 1, 2}, Bytes{'a', 'b', 'b', 'c', 'c', 'c'}}), {"a", "bb", "ccc"}},
      {"xiph size of 255",
       0x02,
       cat({{1, 255, 0}, Bytes(255, 'x'), Bytes{'y'}}),
       {std::string(255, 'x'), "y"}},
      {"fixed", 0x04, {2, 'a', 'a', 'b', 'b', 'c', 'c'}, {"aa", "bb", "cc"}},
      // EBML: first size 3 (0x83), then +1 (0xC0 = bias 63 + 1 with a 1-octet VINT: 0x80|64).
      {"ebml",
       0x06,
       cat({{2, 0x83, 0xC0}, Bytes{'a', 'a', 'a', 'b', 'b', 'b', 'b', 'c'}}),
       {"aaa", "bbbb", "c"}},
      {"ebml negative delta",
       0x06,
       cat({{2, 0x83, 0xBE}, Bytes{'a', 'a', 'a', 'b', 'b', 'c'}}),
       {"aaa", "bb", "c"}},
  };
  for (const LacingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses track 1 and timestamp -3, so the header fields are checked in every lacing
    // mode.
    const Bytes payload = blockPayload(1, -3, c.flags, c.laceData);
    const auto block = parseBlock(payload);
    ASSERT_TRUE(block.ok()) << block.reason;
    EXPECT_EQ(block.value.trackNumber, 1u);
    EXPECT_EQ(block.value.relativeTimestamp, -3);
    EXPECT_EQ(frameTexts(block.value, payload), c.frames);
  }
}

TEST(MatroskaBlockTest, RefusesHostileLacing) {
  const struct {
    const char* name;
    Bytes payload;
  } cases[] = {
      {"header cut short", {0x81, 0x00}},
      {"no track number", {}},
      {"lace count missing", blockPayload(1, 0, 0x02, {})},
      {"xiph sizes run past the data", blockPayload(1, 0, 0x02, {1, 200, 'a'})},
      {"xiph size run never ends", blockPayload(1, 0, 0x02, {1, 255, 255})},
      {"fixed does not divide", blockPayload(1, 0, 0x04, {1, 'a', 'b', 'c'})},
      {"ebml size past the data", blockPayload(1, 0, 0x06, {1, 0x90, 'a'})},
      {"ebml negative size", blockPayload(1, 0, 0x06, {2, 0x81, 0x80, 'a'})},
      {"ebml size vint broken", blockPayload(1, 0, 0x06, {1, 0x00})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A block payload is always complete, so running out of data is malformed and never
    // `kNeedMore`.
    EXPECT_EQ(parseBlock(c.payload).status, ParseStatus::kMalformed);
  }
}

}  // namespace
}  // namespace streamkit::mkv
