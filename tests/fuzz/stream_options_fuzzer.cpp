// Feeds arbitrary text to the parsers of source options, their merge, the UDP port range and the
// bitrate: nothing may crash, a parsed bitrate stays in its range, and options written back as
// "name=value&..." parse to the same map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "StreamOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t split = text.find('\n');
  const std::string first = text.substr(0, split);
  const std::string second = split == std::string::npos ? "" : text.substr(split + 1);

  const auto options = parseOptions(mergeOptions(first, second));
  std::string written;
  for (const auto& [name, value] : options) written += name + "=" + value + "&";
  if (parseOptions(written) != options) std::abort();

  parsePortRange(text);
  streamLabel(text);
  if (const auto bitrate = parseBitrate(text); bitrate && (*bitrate < 1 || *bitrate > 1073741823)) {
    std::abort();
  }
  return 0;
}
