/*
 * Tests the low-level EBML parsers: variable-length integers, element headers, fixed-width values,
 * and splitting a parent's payload into child elements. Every parser returns a status that tells
 * apart input that is too short so far (`kNeedMore`) from input that can never be valid
 * (`kMalformed`), along with a value that is checked only on success.
 */
#include "mkv/EbmlReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace streamkit::mkv {
namespace {

using Bytes = std::vector<uint8_t>;

// `allOnes` marks a VINT whose data bits are all set, which the header reader treats as an unknown
// size.
struct VintCase {
  const char* name;
  Bytes bytes;
  ParseStatus status;
  uint64_t value;
  size_t width;
  bool allOnes;
};

TEST(EbmlReaderTest, ReadsVariableLengthIntegers) {
  const VintCase cases[] = {
      {"one octet", {0x81}, ParseStatus::kOk, 1, 1, false},
      {"one octet all ones", {0xFF}, ParseStatus::kOk, 127, 1, true},
      {"two octets", {0x40, 0x02}, ParseStatus::kOk, 2, 2, false},
      {"two octets with trailing data", {0x42, 0x86, 0x99}, ParseStatus::kOk, 0x286, 2, false},
      {"eight octets", {0x01, 0, 0, 0, 0, 0, 1, 0}, ParseStatus::kOk, 256, 8, false},
      {"eight octets unknown",
       {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       ParseStatus::kOk,
       (uint64_t{1} << 56) - 1,
       8,
       true},
      {"empty", {}, ParseStatus::kNeedMore, 0, 0, false},
      {"cut short", {0x20, 0x01}, ParseStatus::kNeedMore, 0, 0, false},
      {"zero first octet", {0x00, 0x81}, ParseStatus::kMalformed, 0, 0, false},
  };
  for (const VintCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy lets the test prove that `readVint` leaves its input untouched.
    const Bytes before = c.bytes;
    const auto result = readVint(c.bytes);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(c.bytes, before);
    // On `kNeedMore` or `kMalformed` the value fields are not checked.
    if (c.status != ParseStatus::kOk) continue;
    EXPECT_EQ(result.value.value, c.value);
    EXPECT_EQ(result.value.width, c.width);
    EXPECT_EQ(result.value.allOnes, c.allOnes);
  }
}

TEST(EbmlReaderTest, ReadsElementHeaders) {
  const Bytes ebml = {0x1A, 0x45, 0xDF, 0xA3, 0x84, 1, 2, 3, 4};
  // The four-octet ID is followed by a one-octet size of 4, so the header takes 5 octets and the 4
  // payload octets are not part of it.
  const auto header = readElementHeader(ebml);
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(header.value.id, 0x1A45DFA3u);
  EXPECT_EQ(header.value.size, 4u);
  EXPECT_EQ(header.value.headerSize, 5u);
  EXPECT_FALSE(header.value.unknownSize);

  const Bytes unknown = {0x1F, 0x43, 0xB6, 0x75, 0xFF};
  EXPECT_TRUE(readElementHeader(unknown).value.unknownSize);

  // An ID of five octets is beyond EBMLMaxIDLength; a reserved all-ones ID is refused.
  EXPECT_EQ(readElementHeader(Bytes{0x08, 1, 2, 3, 4, 0x81}).status, ParseStatus::kMalformed);
  EXPECT_EQ(readElementHeader(Bytes{0xFF, 0x81}).status, ParseStatus::kMalformed);
  // The size is missing or cut short.
  EXPECT_EQ(readElementHeader(Bytes{0x1A, 0x45, 0xDF, 0xA3}).status, ParseStatus::kNeedMore);
  // A size VINT that starts but does not finish asks for more input instead of failing.
  EXPECT_EQ(readElementHeader(Bytes{0xA3, 0x10, 0x00}).status, ParseStatus::kNeedMore);
}

TEST(EbmlReaderTest, ReadsValues) {
  // An empty unsigned reads as 0, and more than eight octets is malformed.
  EXPECT_EQ(readUnsigned(Bytes{}).value, 0u);
  EXPECT_EQ(readUnsigned(Bytes{0x0F, 0x42, 0x40}).value, 1000000u);
  EXPECT_EQ(readUnsigned(Bytes(9, 0)).status, ParseStatus::kMalformed);
  // Signed values are sign-extended from their top octet, so 0xFF 0xFE gives -2.
  EXPECT_EQ(readSigned(Bytes{0xFF, 0xFE}).value, -2);
  EXPECT_EQ(readSigned(Bytes{0x7F}).value, 127);
  EXPECT_EQ(readFloat(Bytes{0x47, 0x3B, 0x80, 0x00}).value, 48000.0);
  EXPECT_EQ(readFloat(Bytes{0x40, 0xE7, 0x70, 0, 0, 0, 0, 0}).value, 48000.0);
  // Floats are accepted only as 4 or 8 octets.
  EXPECT_EQ(readFloat(Bytes{1, 2, 3}).status, ParseStatus::kMalformed);
  // Trailing zero padding is dropped from strings.
  EXPECT_EQ(readString(Bytes{'e', 'n', 'g', 0, 0}), "eng");
}

TEST(EbmlReaderTest, SplitsChildrenAndRefusesOverruns) {
  const Bytes two = {0x83, 0x81, 0x01, 0x86, 0x82, 'V', '_'};
  // Each child keeps its header and a payload view, and the second child here has a 2-octet
  // payload.
  const auto children = readChildren(two);
  ASSERT_TRUE(children.ok());
  ASSERT_EQ(children.value.size(), 2u);
  EXPECT_EQ(children.value[1].header.id, 0x86u);
  EXPECT_EQ(children.value[1].payload.size(), 2u);

  // Inside a complete parent, running out is malformed (not "need more").
  EXPECT_EQ(readChildren(Bytes{0x83, 0x85, 0x01}).status, ParseStatus::kMalformed);
  EXPECT_EQ(readChildren(Bytes{0x83}).status, ParseStatus::kMalformed);
  EXPECT_EQ(readChildren(Bytes{0x83, 0xFF}).status, ParseStatus::kMalformed);  // unknown size
  // Empty children are cheap to forge: their count is capped.
  const Bytes empties(200, 0x80);  // pairs of {ID 0x80, size 0}
  // 200 octets make 100 empty children, which passes the default cap but fails a cap of 50.
  EXPECT_EQ(readChildren(empties, 50).status, ParseStatus::kMalformed);
  EXPECT_TRUE(readChildren(empties).ok());
}

}  // namespace
}  // namespace streamkit::mkv
