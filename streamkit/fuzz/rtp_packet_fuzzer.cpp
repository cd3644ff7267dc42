/*
 * Fuzz target for parseRtpPacket. Here 12 is the fixed RTP header size and 127 the largest 7-bit
 * payload type.
 */
#include <cstdint>
#include <span>

#include "rtp/RtpPacket.h"

// A parsed payload lies inside the packet, behind the fixed header.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  const std::span<const std::uint8_t> input(data, size);
  const auto result = streamkit::rtp::parseRtpPacket(input);
  if (const auto* packet = std::get_if<streamkit::rtp::RtpPacket>(&result)) {
    const auto* begin = packet->payload.data();
    // An empty payload at the very end passes, since begin plus size then equals data plus size.
    if (begin < data + 12 || begin + packet->payload.size() > data + size) __builtin_trap();
    if (packet->payloadType > 127) __builtin_trap();
  }
  return 0;
}
