/*
 * Fuzz target for the JPEG depacketizer, run over packets built by feed.
 */
#include "FuzzPackets.h"
#include "codecs/jpeg/JpegDepacketizer.h"

// Every rebuilt frame is an image from SOI to EOI.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  streamkit::JpegDepacketizer depacketizer(64, 48);
  const auto frames = streamkit::fuzz::feed(depacketizer, {data, size});
  streamkit::fuzz::checkFrames(frames);
  for (const auto& frame : frames) {
    // Four bytes is the least that holds both two-byte markers, and checking it first keeps the
    // indexing in range.
    if (frame.size() < 4 || frame[0] != 0xff || frame[1] != 0xd8 ||
        frame[frame.size() - 2] != 0xff || frame.back() != 0xd9) {
      __builtin_trap();
    }
  }
  return 0;
}
