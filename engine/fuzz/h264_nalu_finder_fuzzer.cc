// The NALU finder on any bytes: every index lies in the buffer, units follow each other, and
// each payload starts right after a start code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common_video/h264/h264_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;
  const auto indices = webrtc::H264::FindNaluIndices(data, size);
  size_t previous_end = 0;
  for (const auto& index : indices) {
    if (index.start_offset < previous_end) std::abort();
    if (index.payload_start_offset < index.start_offset + 3 ||
        index.payload_start_offset > index.start_offset + 4)
      std::abort();
    if (index.payload_start_offset + index.payload_size > size) std::abort();
    const uint8_t* code = data + index.payload_start_offset - 3;
    if (code[0] != 0 || code[1] != 0 || code[2] != 1) std::abort();
    previous_end = index.payload_start_offset + index.payload_size;
  }
  return 0;
}
