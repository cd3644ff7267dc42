#pragma once

#include <optional>

namespace webrtc {

// Bitrate preferences of a peer connection, in bits per second.
struct BitrateSettings {
  std::optional<int> min_bitrate_bps;
  std::optional<int> start_bitrate_bps;
  std::optional<int> max_bitrate_bps;
};

}  // namespace webrtc
