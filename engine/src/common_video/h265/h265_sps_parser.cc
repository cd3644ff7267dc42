#include "common_video/h265/h265_sps_parser.h"

#include <vector>

#include "common_video/h265/h265_common.h"
#include "rtc_base/bitstream_reader.h"

namespace webrtc {
namespace {

// ITU-T H.265 section 7.3.3, profile_tier_level(1, sps_max_sub_layers_minus1):
//   general_profile_space u(2), general_tier_flag u(1), general_profile_idc u(5),
//   general_profile_compatibility_flag[32], 4 source flags, 43 reserved/constraint bits,
//   1 more bit, general_level_idc u(8): 96 bits in all.
//   sub_layer_profile_present_flag u(1) + sub_layer_level_present_flag u(1) per sub-layer,
//   padding to 8 entries with reserved_zero_2bits, then 88 profile bits and 8 level bits for
//   each sub-layer that has them.
void ReadProfileTierLevel(internal::BitstreamReader& reader, uint32_t max_sub_layers_minus1,
                          H265SpsParser::SpsState& sps) {
  reader.ConsumeBits(3);  // general_profile_space, general_tier_flag
  sps.general_profile_idc = reader.ReadBits(5);
  reader.ConsumeBits(32 + 4 + 43 + 1);
  sps.general_level_idc = reader.ReadBits(8);

  bool profile_present[8] = {};
  bool level_present[8] = {};
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    profile_present[i] = reader.ReadBit();
    level_present[i] = reader.ReadBit();
  }
  if (max_sub_layers_minus1 > 0) {
    for (uint32_t i = max_sub_layers_minus1; i < 8; ++i) reader.ConsumeBits(2);
  }
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    if (profile_present[i]) reader.ConsumeBits(88);
    if (level_present[i]) reader.ConsumeBits(8);
  }
}

// 8K is 8192 wide; leave room for the largest level (16888 samples per side at level 6.2).
constexpr uint32_t kMaxLumaSamplesPerDimension = 16888;

}  // namespace

// Section 7.3.2.2.1, seq_parameter_set_rbsp(), up to log2_max_pic_order_cnt_lsb_minus4:
//   sps_video_parameter_set_id u(4), sps_max_sub_layers_minus1 u(3),
//   sps_temporal_id_nesting_flag u(1), profile_tier_level(), sps_seq_parameter_set_id ue(v),
//   chroma_format_idc ue(v), (separate_colour_plane_flag u(1)),
//   pic_width_in_luma_samples ue(v), pic_height_in_luma_samples ue(v),
//   conformance_window_flag u(1), (4 x ue(v) offsets), bit_depth_luma_minus8 ue(v),
//   bit_depth_chroma_minus8 ue(v), log2_max_pic_order_cnt_lsb_minus4 ue(v), ...
std::optional<H265SpsParser::SpsState> H265SpsParser::ParseSps(const uint8_t* data,
                                                               size_t length) {
  if (data == nullptr) return std::nullopt;
  const std::vector<uint8_t> rbsp = H265::ParseRbsp(data, length);
  internal::BitstreamReader reader(rbsp);
  SpsState sps;

  sps.vps_id = reader.ReadBits(4);
  sps.sps_max_sub_layers_minus1 = reader.ReadBits(3);
  if (sps.sps_max_sub_layers_minus1 > 6) return std::nullopt;
  reader.ConsumeBits(1);  // sps_temporal_id_nesting_flag
  ReadProfileTierLevel(reader, sps.sps_max_sub_layers_minus1, sps);

  sps.sps_id = reader.ReadExponentialGolomb();
  if (!reader.Ok() || sps.sps_id > 15) return std::nullopt;
  sps.chroma_format_idc = reader.ReadExponentialGolomb();
  if (sps.chroma_format_idc > 3) return std::nullopt;
  if (sps.chroma_format_idc == 3) sps.separate_colour_plane_flag = reader.ReadBit();
  sps.pic_width_in_luma_samples = reader.ReadExponentialGolomb();
  sps.pic_height_in_luma_samples = reader.ReadExponentialGolomb();
  if (reader.ReadBit()) {  // conformance_window_flag
    sps.conf_win_left_offset = reader.ReadExponentialGolomb();
    sps.conf_win_right_offset = reader.ReadExponentialGolomb();
    sps.conf_win_top_offset = reader.ReadExponentialGolomb();
    sps.conf_win_bottom_offset = reader.ReadExponentialGolomb();
  }
  sps.bit_depth_luma_minus8 = reader.ReadExponentialGolomb();
  sps.bit_depth_chroma_minus8 = reader.ReadExponentialGolomb();
  sps.log2_max_pic_order_cnt_lsb_minus4 = reader.ReadExponentialGolomb();
  if (!reader.Ok()) return std::nullopt;
  if (sps.bit_depth_luma_minus8 > 8 || sps.bit_depth_chroma_minus8 > 8 ||
      sps.log2_max_pic_order_cnt_lsb_minus4 > 12) {
    return std::nullopt;
  }
  if (sps.pic_width_in_luma_samples == 0 || sps.pic_height_in_luma_samples == 0 ||
      sps.pic_width_in_luma_samples > kMaxLumaSamplesPerDimension ||
      sps.pic_height_in_luma_samples > kMaxLumaSamplesPerDimension) {
    return std::nullopt;
  }

  // Section 7.4.3.2.1: the window offsets count in chroma sample units (Table 6-1).
  const uint32_t chroma_array_type = sps.separate_colour_plane_flag ? 0 : sps.chroma_format_idc;
  const uint32_t sub_width_c = (chroma_array_type == 1 || chroma_array_type == 2) ? 2 : 1;
  const uint32_t sub_height_c = chroma_array_type == 1 ? 2 : 1;
  const uint64_t crop_x = uint64_t{sub_width_c} *
                          (uint64_t{sps.conf_win_left_offset} + sps.conf_win_right_offset);
  const uint64_t crop_y = uint64_t{sub_height_c} *
                          (uint64_t{sps.conf_win_top_offset} + sps.conf_win_bottom_offset);
  if (crop_x >= sps.pic_width_in_luma_samples || crop_y >= sps.pic_height_in_luma_samples) {
    return std::nullopt;
  }
  sps.width = static_cast<uint32_t>(sps.pic_width_in_luma_samples - crop_x);
  sps.height = static_cast<uint32_t>(sps.pic_height_in_luma_samples - crop_y);
  return sps;
}

}  // namespace webrtc
