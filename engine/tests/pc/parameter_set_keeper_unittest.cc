#include "pc/send/parameter_set_keeper.h"

#include <gtest/gtest.h>

namespace webrtc::internal {
namespace {

using Bytes = std::vector<uint8_t>;

// Annex B: each NAL unit behind a four-byte start code.
Bytes AnnexB(std::initializer_list<Bytes> nals) {
  Bytes out;
  for (const Bytes& nal : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

// H.264: High profile, constraint flags 0, level 4.0.
const Bytes kSps = {0x67, 0x64, 0x00, 0x28, 0xac, 0xd9};
const Bytes kPps = {0x68, 0xeb, 0xe3, 0xcb};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x21};
const Bytes kIdr2 = {0x65, 0x00, 0x84, 0x21};
const Bytes kSlice = {0x41, 0x9a, 0x02};
const Bytes kAud = {0x09, 0xf0};

TEST(ParameterSetKeeperTest, KeyFramesOfAnH264StreamCarryTheParameterSets) {
  ParameterSetKeeper keeper;
  struct Step {
    const char* what;
    Bytes in;
    bool key;
    Bytes out;
  };
  const Step steps[] = {
      {"unknown before any parameter set", AnnexB({kIdr}), true,
       AnnexB({kIdr})},
      {"complete key unit unchanged", AnnexB({kSps, kPps, kIdr}), true,
       AnnexB({kSps, kPps, kIdr})},
      {"delta unit unchanged", AnnexB({kSlice}), false, AnnexB({kSlice})},
      {"bare key unit gets them", AnnexB({kIdr}), true,
       AnnexB({kSps, kPps, kIdr})},
      {"after the delimiter", AnnexB({kAud, kIdr}), true,
       AnnexB({kAud, kSps, kPps, kIdr})},
      {"repeats per slice appear once",
       AnnexB({kSps, kPps, kIdr, kSps, kPps, kIdr2}), true,
       AnnexB({kSps, kPps, kIdr, kIdr2})},
      {"a PPS alone still gets the SPS", AnnexB({kPps, kIdr}), true,
       AnnexB({kSps, kPps, kIdr})},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(keeper.Process(step.in, step.key), step.out) << step.what;
  }
  EXPECT_EQ(keeper.codec_name(), "H264");
  EXPECT_EQ(keeper.h264_profile_level_id(), "640028");
}

TEST(ParameterSetKeeperTest, ANewSpsReplacesTheOldSetsAndThreeByteCodesAreRead) {
  ParameterSetKeeper keeper;
  keeper.Process(AnnexB({kSps, kPps, kIdr}), true);
  const Bytes baseline_sps = {0x67, 0x42, 0xc0, 0x1f, 0x8c};
  const Bytes baseline_pps = {0x68, 0xce, 0x3c, 0x80};
  Bytes short_codes = {0, 0, 1};
  short_codes.insert(short_codes.end(), baseline_sps.begin(), baseline_sps.end());
  short_codes.insert(short_codes.end(), {0, 0, 1});
  short_codes.insert(short_codes.end(), baseline_pps.begin(), baseline_pps.end());
  keeper.Process(short_codes, false);
  EXPECT_EQ(keeper.h264_profile_level_id(), "42c01f");
  EXPECT_EQ(keeper.Process(AnnexB({kIdr}), true),
            AnnexB({baseline_sps, baseline_pps, kIdr}));
}

TEST(ParameterSetKeeperTest, H265KeyFramesGetVpsSpsAndPps) {
  const Bytes vps = {0x40, 0x01, 0x0c, 0x01};
  const Bytes sps = {0x42, 0x01, 0x01, 0x01};
  const Bytes pps = {0x44, 0x01, 0xc1, 0x72};
  const Bytes idr = {0x26, 0x01, 0xaf, 0x08};  // IDR_W_RADL
  const Bytes trail = {0x02, 0x01, 0xd0, 0x09};
  ParameterSetKeeper keeper;
  EXPECT_EQ(keeper.Process(AnnexB({vps, sps, pps, idr}), true),
            AnnexB({vps, sps, pps, idr}));
  EXPECT_EQ(keeper.codec_name(), "H265");
  EXPECT_EQ(keeper.h264_profile_level_id(), std::nullopt);
  EXPECT_EQ(keeper.Process(AnnexB({trail}), false), AnnexB({trail}));
  EXPECT_EQ(keeper.Process(AnnexB({idr}), true),
            AnnexB({vps, sps, pps, idr}));
}

TEST(ParameterSetKeeperTest, BytesWithoutStartCodesPassUntouched) {
  ParameterSetKeeper keeper;
  const Bytes garbage = {0x12, 0x34, 0x56};
  EXPECT_EQ(keeper.Process(garbage, true), garbage);
  EXPECT_EQ(keeper.Process({}, true), Bytes());
  EXPECT_EQ(keeper.codec_name(), "");
}

}  // namespace
}  // namespace webrtc::internal
