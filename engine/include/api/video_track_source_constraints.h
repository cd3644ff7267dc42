#pragma once

#include <optional>

namespace webrtc {

// Frame-rate limits a source is asked to honour.
struct VideoTrackSourceConstraints {
  std::optional<double> min_fps;
  std::optional<double> max_fps;
};

}  // namespace webrtc
