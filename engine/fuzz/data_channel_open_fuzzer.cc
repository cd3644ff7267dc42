// Whatever parses as DATA_CHANNEL_OPEN must write out again and re-parse to
// the same channel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "transport/data_channel_protocol.h"

using namespace webrtc::internal;  // NOLINT: a fuzz target, not a header

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  IsDataChannelAck(bytes);
  const std::optional<DataChannelOpen> open = ParseDataChannelOpen(bytes);
  if (!open)
    return 0;
  const std::optional<DataChannelOpen> again =
      ParseDataChannelOpen(WriteDataChannelOpen(open->label, open->parameters));
  if (!again || again->label != open->label ||
      again->parameters.protocol != open->parameters.protocol ||
      again->parameters.ordered != open->parameters.ordered ||
      again->parameters.max_retransmits != open->parameters.max_retransmits ||
      again->parameters.max_packet_life_time_ms != open->parameters.max_packet_life_time_ms ||
      again->parameters.priority_class != open->parameters.priority_class) {
    abort();
  }
  return 0;
}
