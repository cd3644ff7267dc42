// Block and SimpleBlock payloads: the frames must cover the data after the
// lacing header exactly, in order. The same bytes, split as H.264 NAL units,
// must stay inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mkv/MatroskaBlock.h"
#include "mkv/MatroskaCodecs.h"

using namespace streamkit::mkv;  // NOLINT: fuzz target

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const ByteSpan payload(data, size);
  const auto block = parseBlock(payload);
  if (block.ok()) {
    const auto& frames = block.value.frames;
    if (frames.empty()) std::abort();
    for (size_t i = 0; i < frames.size(); ++i) {
      if (frames[i].offset > size || frames[i].size > size - frames[i].offset) std::abort();
      if (i > 0 && frames[i].offset != frames[i - 1].offset + frames[i - 1].size) std::abort();
    }
    if (frames.back().offset + frames.back().size != size) std::abort();
    if (frames.size() > 256) std::abort();
  }
  for (size_t lengthSize = 1; lengthSize <= 4; ++lengthSize) {
    for (const ByteSpan unit : splitLengthPrefixedNalUnits(payload, lengthSize)) {
      if (unit.empty() || unit.data() < data || unit.data() + unit.size() > data + size)
        std::abort();
    }
  }
  return 0;
}
