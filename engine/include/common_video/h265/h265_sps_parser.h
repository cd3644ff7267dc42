#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace webrtc {

// Reads an H.265 sequence parameter set (ITU-T H.265 section 7.3.2.2) far enough to know the
// picture size.
class H265SpsParser {
 public:
  struct SpsState {
    // Displayed size: the coded size minus the conformance window.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t vps_id = 0;
    uint32_t sps_max_sub_layers_minus1 = 0;
    uint32_t general_profile_idc = 0;
    uint32_t general_level_idc = 0;
    uint32_t sps_id = 0;
    uint32_t chroma_format_idc = 1;
    uint32_t separate_colour_plane_flag = 0;
    uint32_t pic_width_in_luma_samples = 0;
    uint32_t pic_height_in_luma_samples = 0;
    uint32_t conf_win_left_offset = 0;
    uint32_t conf_win_right_offset = 0;
    uint32_t conf_win_top_offset = 0;
    uint32_t conf_win_bottom_offset = 0;
    uint32_t bit_depth_luma_minus8 = 0;
    uint32_t bit_depth_chroma_minus8 = 0;
    uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  };

  // data: the SPS after its two-byte NAL header, with emulation-prevention bytes. nullopt when
  // the bits run out or a value is out of range.
  static std::optional<SpsState> ParseSps(const uint8_t* data, size_t length);
};

}  // namespace webrtc
