// Whatever the SDP parser accepts must serialise and parse again to the same
// text, and the per-section readers must cope with it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pc/sdp_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024)
    return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = webrtc::internal::SdpDocument::Parse(text, nullptr);
  if (!document)
    return 0;
  const std::string written = document->ToString();
  auto again = webrtc::internal::SdpDocument::Parse(written, nullptr);
  if (!again || again->ToString() != written)
    __builtin_trap();
  for (const auto& section : document->media) {
    (void)section.Codecs();
    (void)section.Msid();
    (void)section.Direction();
  }
  (void)document->BundleMids();
  return 0;
}
