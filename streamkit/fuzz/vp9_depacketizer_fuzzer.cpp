#include "FuzzPackets.h"
#include "codecs/vp9/Vp9Depacketizer.h"

// Descriptor sizes stay within the payload; frames are non-empty and bounded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  const auto descriptor = streamkit::vp9DescriptorSize({data, size});
  if (descriptor && *descriptor > size) __builtin_trap();
  streamkit::Vp9Depacketizer depacketizer;
  streamkit::fuzz::checkFrames(streamkit::fuzz::feed(depacketizer, {data, size}));
  return 0;
}
