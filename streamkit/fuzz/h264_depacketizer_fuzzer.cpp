#include "FuzzPackets.h"
#include "codecs/h264/H264Depacketizer.h"

// Every delivered NAL unit is non-empty and bounded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  streamkit::H264Depacketizer depacketizer;
  streamkit::fuzz::checkFrames(streamkit::fuzz::feed(depacketizer, {data, size}));
  return 0;
}
