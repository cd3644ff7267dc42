// A candidate line that parses must serialise to a line that parses to the same
// candidate.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pc/candidate_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096)
    return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto candidate = webrtc::internal::ParseCandidate(text, nullptr);
  if (!candidate)
    return 0;
  const std::string written = webrtc::internal::SerializeCandidate(*candidate);
  auto again = webrtc::internal::ParseCandidate(written, nullptr);
  if (!again || webrtc::internal::SerializeCandidate(*again) != written)
    __builtin_trap();
  return 0;
}
