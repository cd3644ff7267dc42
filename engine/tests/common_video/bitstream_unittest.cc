/*
 * Checks the H.264 and H.265 bitstream helpers against small hand-built or recorded inputs:
 * start-code scanning into NAL unit indices, NAL header type parsing, emulation-prevention
 * escaping and its reverse, picture sizes read from sequence parameter sets, and splitting an
 * sprop-parameter-sets string into SPS and PPS. Each table test runs every row through the
 * function under test and tags each assertion with the row's label, so a failure names its case.
 * FromHex turns the hex text of the SPS and sprop tables into bytes before they are parsed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common_video/h264/h264_common.h"
#include "common_video/h264/h264_sprop_parameter_sets.h"
#include "common_video/h264/sps_parser.h"
#include "common_video/h265/h265_common.h"
#include "common_video/h265/h265_sps_parser.h"

namespace webrtc {
namespace {

// Reads two hex digits per byte. A trailing odd digit is dropped because the loop needs both
// characters of a pair, and std::stoi throws on a pair that is not hex.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// One row: the bytes to scan and the index entries expected, each as start code offset, payload
// offset and payload size.
struct NaluCase {
  const char* label;
  std::vector<uint8_t> stream;
  std::vector<H264::NaluIndex> expected;
};

TEST(H264FindNaluIndicesTest, Table) {
  // In the two-unit row the first code ends at 3 and the four-byte code of the second starts at 5,
  // so the first payload is bytes 3 and 4, size 2. The second payload starts at 9 and runs to the
  // end, size 1. A code at the very end gives a unit of size 0.
  const std::vector<NaluCase> cases = {
      {"empty", {}, {}},
      {"no start code", {0x00, 0x00, 0x02, 0x67, 0x42}, {}},
      {"three-byte code", {0x00, 0x00, 0x01, 0x67, 0x42}, {{0, 3, 2}}},
      {"four-byte code", {0x00, 0x00, 0x00, 0x01, 0x67, 0x42}, {{0, 4, 2}}},
      {"two units, the zero before the second code is not payload",
       {0x00, 0x00, 0x01, 0xAA, 0xBB, 0x00, 0x00, 0x00, 0x01, 0xCC},
       {{0, 3, 2}, {5, 9, 1}}},
      {"leading garbage", {0x12, 0x00, 0x00, 0x01, 0x65}, {{1, 4, 1}}},
      {"start code at the very end", {0x00, 0x00, 0x01, 0x09, 0x00, 0x00, 0x01}, {{0, 3, 1}, {4, 7, 0}}},
      {"00 00 02 is no code", {0x00, 0x00, 0x01, 0x41, 0x00, 0x00, 0x02, 0x00}, {{0, 3, 5}}},
  };
  for (const NaluCase& c : cases) {
    const std::vector<H264::NaluIndex> found = H264::FindNaluIndices(c.stream.data(), c.stream.size());
    ASSERT_EQ(found.size(), c.expected.size()) << c.label;
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].start_offset, c.expected[i].start_offset) << c.label << " #" << i;
      EXPECT_EQ(found[i].payload_start_offset, c.expected[i].payload_start_offset) << c.label;
      EXPECT_EQ(found[i].payload_size, c.expected[i].payload_size) << c.label << " #" << i;
    }
  }
  // A null buffer gives no units, even with a nonzero size.
  EXPECT_TRUE(H264::FindNaluIndices(nullptr, 10).empty());
}

TEST(NaluTypeTest, H264AndH265Headers) {
  // The H.264 type is the low five bits of the header byte, so 0x65 gives 5. The H.265 type is the
  // six bits after the first bit, so 0x26 gives 19.
  EXPECT_EQ(H264::ParseNaluType(0x67), H264::kSps);
  EXPECT_EQ(H264::ParseNaluType(0x68), H264::kPps);
  EXPECT_EQ(H264::ParseNaluType(0x65), H264::kIdr);
  EXPECT_EQ(H264::ParseNaluType(0x7C), H264::kFuA);
  EXPECT_EQ(H265::ParseNaluType(0x40), H265::kVps);
  EXPECT_EQ(H265::ParseNaluType(0x42), H265::kSps);
  EXPECT_EQ(H265::ParseNaluType(0x44), H265::kPps);
  EXPECT_EQ(H265::ParseNaluType(0x26), H265::kIdrWRadl);
  EXPECT_EQ(H265::ParseNaluType(0x4E), H265::kPrefixSei);
  EXPECT_TRUE(H265::IsIrap(H265::kCra));
  EXPECT_FALSE(H265::IsIrap(H265::kTrailR));
}

TEST(RbspTest, EmulationPreventionRoundTrips) {
  const std::vector<uint8_t> raw = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0xFF, 0x00, 0x00};
  std::vector<uint8_t> escaped;
  H264::WriteRbsp(raw.data(), raw.size(), &escaped);
  // Two zeros followed by a byte of 0x03 or less get a 0x03 inserted: raw 00 00 00 becomes 00 00
  // 03 00, and raw 00 00 03 becomes 00 00 03 03. The trailing 00 00 has no following byte, so it
  // stays as it is.
  EXPECT_EQ(escaped, (std::vector<uint8_t>{0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x03,
                                           0xFF, 0x00, 0x00}));
  EXPECT_EQ(H264::ParseRbsp(escaped.data(), escaped.size()), raw);
}

struct SpsCase {
  const char* label;
  const char* hex;  // the NAL unit with its header
  uint32_t width;
  uint32_t height;
};

// Parameter sets of streams made by common encoders; the sizes are what decoders display.
TEST(SpsParserTest, PictureSizesWithCropping) {
  const std::vector<SpsCase> cases = {
      {"high 1280x720", "6764001facd9405005bb011000000300100000030020f1831960", 1280, 720},
      {"high 1920x1088 cropped to 1080",
       "67640028acd940780227e5c044000003000400000300083c60c658", 1920, 1080},
      {"high 4:4:4 1920x1080", "67f40028919b280f0044fc4e022000000300200000030041e30632c0", 1920,
       1080},
      {"constrained baseline 352x288", "6742c00cd9016096c044000003000400000300083c50a920", 352, 288},
      {"odd size 722x578", "6764001facd940b812f8888c044000000300400000030083c60c6580", 722, 578},
      {"interlaced 4:4:4 720x576", "67f40016919b2816849b011000000300100000030021f1429960", 720,
       576},
  };
  for (const SpsCase& c : cases) {
    const std::vector<uint8_t> nalu = FromHex(c.hex);
    // Skips the one-byte H.264 NAL header, so the parser sees only the SPS payload.
    const auto sps = SpsParser::ParseSps(nalu.data() + 1, nalu.size() - 1);
    ASSERT_TRUE(sps.has_value()) << c.label;
    EXPECT_EQ(sps->width, c.width) << c.label;
    EXPECT_EQ(sps->height, c.height) << c.label;
    // Cut anywhere before the size fields: no value, no crash.
    for (size_t length = 0; length < 6; ++length) {
      // Every length from 0 to 5 bytes must give no value.
      EXPECT_FALSE(SpsParser::ParseSps(nalu.data() + 1, length).has_value()) << c.label;
    }
  }
}

TEST(H265SpsParserTest, PictureSizesWithConformanceWindow) {
  const std::vector<SpsCase> cases = {
      {"1280x720", "42010101600000030090000003000003005da00280802d165959a4932bc05a020000030002000003000210",
       1280, 720},
      {"1920x1080", "420101016000000300900000030000030078a003c08010e596566924caf016808000000300800000030084",
       1920, 1080},
      {"642x362", "42010101600000030090000003000003003fa005120171c9265959a4932bc05a020000030002000003000210",
       642, 362},
  };
  for (const SpsCase& c : cases) {
    const std::vector<uint8_t> nalu = FromHex(c.hex);
    // The H.265 NAL header is two bytes.
    const auto sps = H265SpsParser::ParseSps(nalu.data() + 2, nalu.size() - 2);
    ASSERT_TRUE(sps.has_value()) << c.label;
    EXPECT_EQ(sps->width, c.width) << c.label;
    EXPECT_EQ(sps->height, c.height) << c.label;
    // chroma_format_idc 1 means 4:2:0, and every row uses it.
    EXPECT_EQ(sps->chroma_format_idc, 1u) << c.label;
    // Fourteen payload bytes are too few for any row.
    EXPECT_FALSE(H265SpsParser::ParseSps(nalu.data() + 2, 14).has_value()) << c.label;
  }
}

struct SpropCase {
  const char* sprop;
  bool ok;
  std::vector<uint8_t> sps;
  std::vector<uint8_t> pps;
};

TEST(H264SpropParameterSetsTest, Table) {
  // Rows without a comma, or with an empty half, fail. The row with a bad character fails, yet its
  // SPS still holds a shorter prefix of the first row's bytes.
  const std::vector<SpropCase> cases = {
      {"Z0IACpZTBYmI,aMljiA==", true, FromHex("6742000a9653058988"), FromHex("68c96388")},
      {"Z0IACpZTBYmI", false, {}, {}},
      {",aMljiA==", false, {}, {}},
      {"Z0IACpZTBYmI,", false, {}, {}},
      // A third set leaves a ',' in the PPS text, which strict Base64 refuses.
      {"Z0IACpZTBYmI,aMljiA==,aMljiA==", false, FromHex("6742000a9653058988"), FromHex("68c96388")},
      {"Z0IACpZTBYm!,aMljiA==", false, FromHex("6742000a96530589"), {}},
  };
  for (const SpropCase& c : cases) {
    H264SpropParameterSets sets;
    EXPECT_EQ(sets.DecodeSprop(c.sprop), c.ok) << c.sprop;
    // Empty expected vectors skip the check, so failing rows leave those outputs unasserted.
    if (!c.sps.empty()) {
      EXPECT_EQ(sets.sps(), c.sps) << c.sprop;
    }
    if (!c.pps.empty()) {
      EXPECT_EQ(sets.pps(), c.pps) << c.sprop;
    }
  }
}

}  // namespace
}  // namespace webrtc
