#include "codecs/audio/audio_format_rules.h"

#include <strings.h>

#include "codecs/audio/aac_decoder.h"

namespace webrtc::internal {
namespace {

// More channels than any real source has; bounds buffer sizes derived from the count.
constexpr size_t kMaxChannels = 24;
// L16 at any rate a file or a camera uses (44100 for CD audio in Matroska files).
constexpr int kMinL16Rate = 8000;
constexpr int kMaxL16Rate = 192000;

bool IsName(const SdpAudioFormat& format, const char* name) {
  return strcasecmp(format.name.c_str(), name) == 0;
}

}  // namespace

std::optional<AudioCodecConfig> AudioCodecConfigFor(const SdpAudioFormat& format) {
  const size_t channels = format.num_channels;
  if (IsName(format, "opus")) {
    // RFC 7587 section 7: always "opus/48000/2"; "stereo" says what the receiver prefers.
    if (format.clockrate_hz != 48000 || channels != 2) return std::nullopt;
    const auto stereo = format.parameters.find("stereo");
    size_t decoded_channels = 1;
    if (stereo != format.parameters.end()) {
      if (stereo->second == "1") {
        decoded_channels = 2;
      } else if (stereo->second != "0") {
        return std::nullopt;
      }
    }
    return AudioCodecConfig{AudioCodecKind::kOpus, 48000, decoded_channels};
  }
  if (IsName(format, "PCMU") || IsName(format, "PCMA")) {
    if (format.clockrate_hz != 8000 || channels < 1 || channels > kMaxChannels) return std::nullopt;
    return AudioCodecConfig{IsName(format, "PCMU") ? AudioCodecKind::kPcmu : AudioCodecKind::kPcma,
                            8000, channels};
  }
  if (IsName(format, "G722")) {
    // RFC 3551 section 4.5.2: the RTP clock is 8000 although the audio is sampled at 16000.
    if (format.clockrate_hz != 8000 || channels < 1 || channels > 2) return std::nullopt;
    return AudioCodecConfig{AudioCodecKind::kG722, 16000, channels};
  }
  if (IsName(format, "L16")) {
    const int rate = format.clockrate_hz;
    if (rate < kMinL16Rate || rate > kMaxL16Rate) return std::nullopt;
    if (channels < 1 || channels > kMaxChannels) return std::nullopt;
    return AudioCodecConfig{AudioCodecKind::kL16, rate, channels};
  }
  if (const auto aac = AacDecoderSetupFor(format)) {
    return AudioCodecConfig{AudioCodecKind::kAac, aac->sample_rate_hz, aac->channels};
  }
  return std::nullopt;
}

}  // namespace webrtc::internal
