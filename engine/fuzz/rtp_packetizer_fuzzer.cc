// Any frame, any codec, any payload size: every payload fits and only the
// last one of a video frame carries the marker. The first byte picks the
// codec, the second the largest payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "rtp/rtp_packetizer.h"

using namespace webrtc::internal;  // NOLINT: a fuzz target, not a header

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  static const char* const kCodecs[] = {"VP8", "VP9", "H264", "H265"};
  const char* const codec = kCodecs[data[0] % 4];
  const size_t max_payload_size = 3 + data[1];
  const auto packetizer = RtpPacketizer::Create(codec, max_payload_size);
  if (!packetizer)
    return 0;
  const auto payloads = packetizer->Packetize(
      std::span<const uint8_t>(data + 2, size - 2), (data[0] & 0x80) != 0);
  for (size_t i = 0; i < payloads.size(); ++i) {
    if (payloads[i].bytes.size() > max_payload_size ||
        payloads[i].marker != (i + 1 == payloads.size())) {
      abort();
    }
  }
  return 0;
}
