// Cuts a TURN TCP byte stream into frames as the server does: every frame stays
// within the largest possible size, ChannelData frames always parse, and
// parsing STUN frames never fails hard.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "p2p/base/stun_message.h"
#include "p2p/base/turn_framing.h"

using namespace cricket::internal;  // NOLINT: a fuzz target, not a header

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4 * kMaxStunMessageSize)
    return 0;
  std::span<const uint8_t> stream(data, size);
  while (true) {
    const TcpFrame frame = ReadTcpFrame(stream);
    if (frame.status != TcpFrame::kComplete)
      break;
    if (frame.size > kStunHeaderSize + 0xFFFC || frame.size > stream.size())
      abort();
    const auto bytes = stream.first(frame.size);
    if (frame.kind == TcpFrame::kChannelData) {
      const auto channel_data = ParseChannelData(bytes);
      if (!channel_data)
        abort();
      std::vector<uint8_t> written;
      AppendChannelData(channel_data->channel, channel_data->payload, &written);
      if (written.size() != frame.size)
        abort();
    } else {
      ParseStunMessage(bytes);
    }
    stream = stream.subspan(frame.size);
  }
  return 0;
}
