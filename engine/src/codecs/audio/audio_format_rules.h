#pragma once

#include <optional>

#include "api/audio_codecs/audio_format.h"

namespace webrtc::internal {

// Which formats the built-in audio codecs take, and with what settings. Shared by the encoder
// and decoder factories so both accept the same set.
// kAac is decoded only (FFmpeg has no encoder worth sending).
enum class AudioCodecKind { kOpus, kPcmu, kPcma, kG722, kL16, kAac };

struct AudioCodecConfig {
  AudioCodecKind kind;
  // The rate of the PCM the codec takes or gives (16000 for G.722, whose RTP clock is 8000).
  int sample_rate_hz;
  // Channels of the PCM: for Opus from the "stereo" parameter, else the format's count.
  size_t num_channels;
};

// nullopt when no built-in codec takes the format.
std::optional<AudioCodecConfig> AudioCodecConfigFor(const SdpAudioFormat& format);

}  // namespace webrtc::internal
