/*
 * H.265 shares Annex B start codes and emulation prevention with H.264, so these functions reuse
 * the H.264 routines; only the NAL type extraction differs.
 */
#include "common_video/h265/h265_common.h"

namespace webrtc::H265 {

std::vector<NaluIndex> FindNaluIndices(const uint8_t* buffer, size_t buffer_size) {
  return H264::FindNaluIndices(buffer, buffer_size);
}

NaluType ParseNaluType(uint8_t data) {
  return static_cast<NaluType>((data >> 1) & 0x3F);
}

std::vector<uint8_t> ParseRbsp(const uint8_t* data, size_t length) {
  return H264::ParseRbsp(data, length);
}

}  // namespace webrtc::H265
