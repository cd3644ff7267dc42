// Feeds arbitrary bytes to the H.264 and H.265 NAL unit sorting of live video sources, split
// into buffers the way a client delivers them, and checks what it hands to the decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "NalUnitSorter.h"
#include "ScalerGeometry.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool startsWithStartCode(const std::vector<uint8_t>& bytes) {
  return (bytes.size() >= 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) ||
         (bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  // First byte: the codec and where the input is cut into buffers.
  const std::string codec = (data[0] & 1) ? "H265" : "H264";
  const size_t chunk = 1 + (data[0] >> 1) * 16;
  std::vector<uint8_t> parameterSets;
  for (size_t offset = 1; offset < size; offset += chunk) {
    const size_t length = std::min(chunk, size - offset);
    for (const SortedNalUnit& unit : sortNalUnits(codec, data + offset, length, parameterSets)) {
      if (unit.kind == SortedNalUnit::Kind::kFormat) {
        check(unit.width >= 0 && unit.width <= kMaxScaledSide);
        check(unit.height >= 0 && unit.height <= kMaxScaledSide);
        check(unit.content.empty());
      } else {
        check(startsWithStartCode(unit.content));
        check(unit.content.size() <= kMaxParameterSetBytes + length);
      }
    }
    check(parameterSets.size() <= kMaxParameterSetBytes);
    check(parameterSets.empty() || startsWithStartCode(parameterSets));
  }
  return 0;
}
