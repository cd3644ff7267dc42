#pragma once

#include <optional>
#include <string>

namespace cricket {

// Audio processing switches a source asks for; unset means "engine default".
struct AudioOptions {
  std::optional<bool> echo_cancellation;
  std::optional<bool> auto_gain_control;
  std::optional<bool> noise_suppression;
  std::optional<bool> highpass_filter;
  std::optional<bool> stereo_swapping;

  bool operator==(const AudioOptions&) const = default;
  std::string ToString() const;
};

}  // namespace cricket
