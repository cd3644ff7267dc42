#include <cstdint>
#include <string_view>

#include "sdp/SdpParser.h"

// Whatever parses has upper-case codecs, a clock rate, and media sections that are slices of the
// text in order.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto result = streamkit::sdp::parse(text);
  const auto* session = std::get_if<streamkit::sdp::SessionDescription>(&result);
  if (session == nullptr) return 0;
  std::size_t from = 0;
  for (const auto& media : session->media) {
    const std::size_t at = text.find(media.savedLines, from);
    if (at == std::string_view::npos || media.codecName.empty() || media.clockRate == 0)
      __builtin_trap();
    for (const char c : media.codecName) {
      if (c >= 'a' && c <= 'z') __builtin_trap();
    }
    from = at + media.savedLines.size();
  }
  return 0;
}
