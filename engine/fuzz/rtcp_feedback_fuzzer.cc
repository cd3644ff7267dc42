// Any bytes from the network: the parser must stay inside them, and what it
// reads can never outgrow them (a report block takes 24 bytes, a NACK entry 4
// bytes for at most 17 sequence numbers, a FIR entry 8 bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "rtp/rtcp_packets.h"

using namespace webrtc::internal;  // NOLINT: a fuzz target, not a header

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto feedback = ParseRtcpCompound(std::span<const uint8_t>(data, size));
  if (!feedback)
    return 0;
  size_t nacked = 0;
  for (const RtcpNack& nack : feedback->nacks)
    nacked += nack.sequence_numbers.size();
  if (feedback->report_blocks.size() * 24 > size || nacked > size / 4 * 17 ||
      feedback->fir_media_ssrcs.size() * 8 > size ||
      feedback->bye_ssrcs.size() * 4 > size) {
    abort();
  }
  return 0;
}
