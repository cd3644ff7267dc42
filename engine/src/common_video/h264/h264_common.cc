#include "common_video/h264/h264_common.h"

namespace webrtc::H264 {

std::vector<NaluIndex> FindNaluIndices(const uint8_t* buffer, size_t buffer_size) {
  // Annex B: a NAL unit starts after 00 00 01; a zero before it makes the 4-byte form. The scan
  // looks at the third byte of each window: above 1 it cannot be part of a start code, so the
  // window moves by three.
  std::vector<NaluIndex> sequences;
  if (buffer == nullptr || buffer_size < kNaluShortStartSequenceSize) return sequences;

  const size_t last_window = buffer_size - kNaluShortStartSequenceSize;
  for (size_t i = 0; i <= last_window;) {
    if (buffer[i + 2] > 1) {
      i += 3;
    } else if (buffer[i + 2] == 1) {
      if (buffer[i + 1] == 0 && buffer[i] == 0) {
        NaluIndex index{i, i + 3, 0};
        if (index.start_offset > 0 && buffer[index.start_offset - 1] == 0) --index.start_offset;
        if (!sequences.empty()) {
          sequences.back().payload_size = index.start_offset - sequences.back().payload_start_offset;
        }
        sequences.push_back(index);
      }
      i += 3;
    } else {
      ++i;
    }
  }
  if (!sequences.empty()) {
    sequences.back().payload_size = buffer_size - sequences.back().payload_start_offset;
  }
  return sequences;
}

NaluType ParseNaluType(uint8_t data) {
  return static_cast<NaluType>(data & 0x1F);
}

std::vector<uint8_t> ParseRbsp(const uint8_t* data, size_t length) {
  // Section 7.4.1: inside a NAL unit 00 00 03 stands for 00 00; the 03 is dropped.
  std::vector<uint8_t> out;
  out.reserve(length);
  size_t zeros = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = data[i];
    if (zeros >= 2 && byte == 0x03) {
      zeros = 0;
      continue;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return out;
}

void WriteRbsp(const uint8_t* bytes, size_t length, std::vector<uint8_t>* destination) {
  size_t zeros = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = bytes[i];
    if (zeros >= 2 && byte <= 0x03) {
      destination->push_back(0x03);
      zeros = 0;
    }
    destination->push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
}

}  // namespace webrtc::H264
