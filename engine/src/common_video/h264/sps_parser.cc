/*
 * Reads an H.264 sequence parameter set after removing emulation prevention bytes, and fills an
 * SpsState ending with the picture size after cropping. Bits are taken in stream order through one
 * BitstreamReader; fields that are not kept are read or skipped only to move past them. Any value
 * outside its range, or a read past the end, yields std::nullopt rather than a partial state.
 * IsHighProfile decides whether the chroma and scaling-list block is present, and SkipScalingList
 * steps over each list.
 */
#include "common_video/h264/sps_parser.h"

#include <vector>

#include "common_video/h264/h264_common.h"
#include "rtc_base/bitstream_reader.h"

namespace webrtc {
namespace {

// ITU-T H.264 section 7.3.2.1.1, seq_parameter_set_data():
//   profile_idc u(8), constraint_set0..5_flag + reserved u(8), level_idc u(8),
//   seq_parameter_set_id ue(v),
//   [high profiles: chroma_format_idc ue(v), (separate_colour_plane_flag u(1)),
//    bit_depth_luma_minus8 ue(v), bit_depth_chroma_minus8 ue(v),
//    qpprime_y_zero_transform_bypass_flag u(1), seq_scaling_matrix_present_flag u(1),
//    (scaling lists)],
//   log2_max_frame_num_minus4 ue(v), pic_order_cnt_type ue(v), (its fields),
//   max_num_ref_frames ue(v), gaps_in_frame_num_value_allowed_flag u(1),
//   pic_width_in_mbs_minus1 ue(v), pic_height_in_map_units_minus1 ue(v),
//   frame_mbs_only_flag u(1), (mb_adaptive_frame_field_flag u(1)),
//   direct_8x8_inference_flag u(1), frame_cropping_flag u(1), (4 x ue(v) offsets),
//   vui_parameters_present_flag u(1), ...

bool IsHighProfile(uint32_t profile_idc) {
  // These profiles carry the chroma_format_idc, bit-depth and scaling-matrix block; all others go
  // straight to log2_max_frame_num_minus4.
  switch (profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
    case 138: case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

// Section 7.3.2.1.1.1, scaling_list(): only the bits are consumed.
void SkipScalingList(internal::BitstreamReader& reader, int size) {
  int last_scale = 8;
  int next_scale = 8;
  // Stops early once the reader has failed. A next_scale of 0 means the rest of the list repeats
  // last_scale and reads no more bits.
  for (int j = 0; j < size && reader.Ok(); ++j) {
    if (next_scale != 0) {
      const int32_t delta_scale = reader.ReadSignedExponentialGolomb();
      if (delta_scale < -128 || delta_scale > 127) {
        reader.ConsumeBits(SIZE_MAX);  // out of range: fail the parse
        return;
      }
      // Wraps into 0..255. For example, last_scale 8 with delta -8 gives 0, which ends the reads,
      // while a delta of 250 is rejected above.
      next_scale = (last_scale + delta_scale + 256) % 256;
    }
    last_scale = next_scale == 0 ? last_scale : next_scale;
  }
}

// Largest picture of level 6.2 is 139264 macroblocks; any dimension beyond this is garbage.
constexpr uint32_t kMaxMbsPerDimension = 1024;

}  // namespace

std::optional<SpsParser::SpsState> SpsParser::ParseSps(const uint8_t* data, size_t length) {
  if (data == nullptr) return std::nullopt;
  // The first read is profile_idc, so data must begin after the NAL header byte.
  const std::vector<uint8_t> rbsp = H264::ParseRbsp(data, length);
  internal::BitstreamReader reader(rbsp);
  SpsState sps;

  sps.profile_idc = reader.ReadBits(8);
  reader.ConsumeBits(8);  // constraint flags and reserved bits
  sps.level_idc = reader.ReadBits(8);
  sps.id = reader.ReadExponentialGolomb();
  // Ids run 0..31; a read that has already failed also ends the parse here.
  if (!reader.Ok() || sps.id > 31) return std::nullopt;

  if (IsHighProfile(sps.profile_idc)) {
    sps.chroma_format_idc = reader.ReadExponentialGolomb();
    if (sps.chroma_format_idc > 3) return std::nullopt;
    if (sps.chroma_format_idc == 3) sps.separate_colour_plane_flag = reader.ReadBit();
    const uint32_t bit_depth_luma_minus8 = reader.ReadExponentialGolomb();
    const uint32_t bit_depth_chroma_minus8 = reader.ReadExponentialGolomb();
    // Keeps bit depths within 8..14.
    if (bit_depth_luma_minus8 > 6 || bit_depth_chroma_minus8 > 6) return std::nullopt;
    reader.ConsumeBits(1);  // qpprime_y_zero_transform_bypass_flag
    if (reader.ReadBit()) {  // seq_scaling_matrix_present_flag
      // Six 4x4 lists of 16 entries come first, then two 8x8 lists of 64 entries, or six when
      // chroma_format_idc is 3.
      const int list_count = sps.chroma_format_idc != 3 ? 8 : 12;
      for (int i = 0; i < list_count && reader.Ok(); ++i) {
        if (reader.ReadBit()) SkipScalingList(reader, i < 6 ? 16 : 64);
      }
    }
  }

  const uint32_t log2_max_frame_num_minus4 = reader.ReadExponentialGolomb();
  // Keeps log2_max_frame_num within 4..16.
  if (log2_max_frame_num_minus4 > 12) return std::nullopt;
  sps.log2_max_frame_num = log2_max_frame_num_minus4 + 4;

  sps.pic_order_cnt_type = reader.ReadExponentialGolomb();
  if (sps.pic_order_cnt_type == 0) {
    const uint32_t log2_max_poc_lsb_minus4 = reader.ReadExponentialGolomb();
    if (log2_max_poc_lsb_minus4 > 12) return std::nullopt;
    sps.log2_max_pic_order_cnt_lsb = log2_max_poc_lsb_minus4 + 4;
  } else if (sps.pic_order_cnt_type == 1) {
    sps.delta_pic_order_always_zero_flag = reader.ReadBit();
    reader.ReadSignedExponentialGolomb();  // offset_for_non_ref_pic
    reader.ReadSignedExponentialGolomb();  // offset_for_top_to_bottom_field
    const uint32_t cycle_length = reader.ReadExponentialGolomb();
    // Caps the cycle at 255 entries, which bounds the loop below.
    if (cycle_length > 255) return std::nullopt;
    for (uint32_t i = 0; i < cycle_length && reader.Ok(); ++i) {
      reader.ReadSignedExponentialGolomb();  // offset_for_ref_frame[i]
    }
  } else if (sps.pic_order_cnt_type > 2) {
    return std::nullopt;
  }

  sps.max_num_ref_frames = reader.ReadExponentialGolomb();
  reader.ConsumeBits(1);  // gaps_in_frame_num_value_allowed_flag
  const uint32_t pic_width_in_mbs_minus1 = reader.ReadExponentialGolomb();
  const uint32_t pic_height_in_map_units_minus1 = reader.ReadExponentialGolomb();
  sps.frame_mbs_only_flag = reader.ReadBit();
  if (!sps.frame_mbs_only_flag) reader.ConsumeBits(1);  // mb_adaptive_frame_field_flag
  reader.ConsumeBits(1);                                // direct_8x8_inference_flag

  uint32_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
  if (reader.ReadBit()) {  // frame_cropping_flag
    crop_left = reader.ReadExponentialGolomb();
    crop_right = reader.ReadExponentialGolomb();
    crop_top = reader.ReadExponentialGolomb();
    crop_bottom = reader.ReadExponentialGolomb();
  }
  sps.vui_params_present = reader.ReadBit();
  // One Ok() check covers every read since the id; the size checks below use the values only after
  // it passes.
  if (!reader.Ok()) return std::nullopt;
  // Each side is capped at 1024 units, so the coded width stays at or below 16384 and the height
  // at or below 32768 with field coding.
  if (pic_width_in_mbs_minus1 >= kMaxMbsPerDimension ||
      pic_height_in_map_units_minus1 >= kMaxMbsPerDimension) {
    return std::nullopt;
  }

  // Section 7.4.2.1.1: the cropping offsets count in chroma sample units; a field pair
  // doubles the vertical unit.
  const uint32_t chroma_array_type = sps.separate_colour_plane_flag ? 0 : sps.chroma_format_idc;
  const uint32_t sub_width_c = (chroma_array_type == 1 || chroma_array_type == 2) ? 2 : 1;
  const uint32_t sub_height_c = chroma_array_type == 1 ? 2 : 1;
  // This factor is 2 when frame_mbs_only_flag is 0, because each map unit is then a pair of
  // macroblock rows.
  const uint32_t frame_height_factor = 2 - sps.frame_mbs_only_flag;
  const uint32_t crop_unit_x = chroma_array_type == 0 ? 1 : sub_width_c;
  const uint32_t crop_unit_y =
      (chroma_array_type == 0 ? 1 : sub_height_c) * frame_height_factor;

  // Example with chroma_format_idc 1 and frame_mbs_only_flag 1: width_minus1 119 and height_minus1
  // 67 give 1920 by 1088, and crop_bottom 4 at unit 2 removes 8 rows, leaving 1080.
  const uint64_t coded_width = 16ull * (pic_width_in_mbs_minus1 + 1);
  const uint64_t coded_height =
      16ull * frame_height_factor * (pic_height_in_map_units_minus1 + 1);
  // Summing in 64 bits keeps the 32-bit offsets from wrapping before the comparison below.
  const uint64_t crop_x = uint64_t{crop_unit_x} * (uint64_t{crop_left} + crop_right);
  const uint64_t crop_y = uint64_t{crop_unit_y} * (uint64_t{crop_top} + crop_bottom);
  // A crop that removes the whole picture is rejected, so the width and height are at least one
  // and fit in 32 bits.
  if (crop_x >= coded_width || crop_y >= coded_height) return std::nullopt;
  sps.width = static_cast<uint32_t>(coded_width - crop_x);
  sps.height = static_cast<uint32_t>(coded_height - crop_y);
  return sps;
}

}  // namespace webrtc
