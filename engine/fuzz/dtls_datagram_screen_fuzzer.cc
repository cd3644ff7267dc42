// What a datagram of DTLS records from a viewer proves: whatever parses
// parses to its last byte, so without that byte it parses no more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "pc/pipeline_path/dtls_datagram_screen.h"

using webrtc::internal::DtlsDatagramKind;
using webrtc::internal::ScreenDtlsDatagram;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::span<const uint8_t> datagram(data, size);
  if (ScreenDtlsDatagram(datagram) == DtlsDatagramKind::kMalformed) return 0;
  if (ScreenDtlsDatagram(datagram.first(size - 1)) != DtlsDatagramKind::kMalformed) std::abort();
  return 0;
}
