#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace webrtc {

// Reads an H.264 sequence parameter set (ITU-T H.264 section 7.3.2.1.1) far enough to know the
// picture size and what slice headers need.
class SpsParser {
 public:
  struct SpsState {
    // Displayed size: the coded size minus the frame cropping.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t profile_idc = 0;
    uint32_t level_idc = 0;
    uint32_t chroma_format_idc = 1;
    uint32_t delta_pic_order_always_zero_flag = 0;
    uint32_t separate_colour_plane_flag = 0;
    uint32_t frame_mbs_only_flag = 0;
    uint32_t log2_max_frame_num = 4;
    uint32_t log2_max_pic_order_cnt_lsb = 4;
    uint32_t pic_order_cnt_type = 0;
    uint32_t max_num_ref_frames = 0;
    uint32_t vui_params_present = 0;
    uint32_t id = 0;
  };

  // data: the SPS after its one-byte NAL header, with emulation-prevention bytes (they are
  // removed here). nullopt when the bits run out or a value is out of range.
  static std::optional<SpsState> ParseSps(const uint8_t* data, size_t length);
};

}  // namespace webrtc
