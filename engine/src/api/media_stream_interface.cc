/*
 * Defines the track-kind strings and AudioOptions::ToString, which prints only the options that
 * are set.
 */
#include "api/media_stream_interface.h"

#include <sstream>

namespace webrtc {

const char* const MediaStreamTrackInterface::kAudioKind = "audio";
const char* const MediaStreamTrackInterface::kVideoKind = "video";

}  // namespace webrtc

namespace cricket {

std::string AudioOptions::ToString() const {
  std::ostringstream out;
  out << "AudioOptions {";
  // Unset options are left out and each printed one ends with a comma, so two set options give
  // "AudioOptions { aec: true, ns: false,}".
  const auto add = [&out](const char* key, const std::optional<bool>& value) {
    if (value) out << " " << key << ": " << (*value ? "true" : "false") << ",";
  };
  add("aec", echo_cancellation);
  add("agc", auto_gain_control);
  add("ns", noise_suppression);
  add("hf", highpass_filter);
  add("swap", stereo_swapping);
  out << "}";
  return out.str();
}

}  // namespace cricket
