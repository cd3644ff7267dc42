#include "FuzzPackets.h"
#include "codecs/h265/H265Depacketizer.h"

// With and without DONL fields, every delivered NAL unit is non-empty and bounded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  for (const bool donl : {false, true}) {
    streamkit::H265Depacketizer depacketizer(donl);
    streamkit::fuzz::checkFrames(streamkit::fuzz::feed(depacketizer, {data, size}));
  }
  return 0;
}
