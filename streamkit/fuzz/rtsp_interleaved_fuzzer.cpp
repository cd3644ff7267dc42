// '$' frames: a parsed frame serialises back to exactly the bytes it was read from.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "rtsp/InterleavedFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  using namespace streamkit::rtsp;
  std::span<const uint8_t> input(data, size);
  // Frames are parsed back to back, and parsing stops quietly at the first frame that is not
  // complete.
  while (!input.empty()) {
    const InterleavedFrame frame = parseInterleavedFrame(input);
    if (frame.status != FrameStatus::kDone) break;
    const auto bytes = serializeInterleavedFrame(frame.channel, frame.payload);
    // Consumed is checked against the input first, so the byte comparison never reads past the
    // bytes given.
    if (frame.consumed > input.size() || bytes.size() != frame.consumed ||
        !std::equal(bytes.begin(), bytes.end(), input.begin())) {
      std::abort();
    }
    input = input.subspan(frame.consumed);
  }
  return 0;
}
