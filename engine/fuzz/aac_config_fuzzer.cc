// The AAC configuration parsers on any bytes: no crash, sane results, and a config built from
// what parsed says the same rate and channel count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "codecs/audio/aac_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs over 4096 bytes are skipped.
  if (size > 4096) return 0;
  const std::span<const uint8_t> bytes(data, size);
  if (const auto config = webrtc::internal::ParseAudioSpecificConfig(bytes)) {
    // A parse must give a positive rate, 1 to 8 channels and no more bits than the input: 3 bytes
    // allow at most 24.
    if (config->sample_rate_hz <= 0 || config->channels < 1 || config->channels > 8 ||
        config->bit_length > size * 8) {
      std::abort();
    }
    const auto built =
        webrtc::internal::BuildAudioSpecificConfig(config->sample_rate_hz, config->channels);
    const auto again = webrtc::internal::ParseAudioSpecificConfig(built);
    // Building from the parsed rate and channels must parse back to the same pair, except for 7
    // channels.
    if (config->channels != 7 &&
        (!again || again->sample_rate_hz != config->sample_rate_hz ||
         again->channels != config->channels)) {
      std::abort();
    }
  }
  if (const auto latm = webrtc::internal::ParseStreamMuxConfig(bytes)) {
    if (latm->subframes < 1 || latm->subframes > 64 ||
        !webrtc::internal::ParseAudioSpecificConfig(latm->audio_specific_config)) {
      std::abort();
    }
  }
  // The first byte picks 1 to 4 subframes: 6 gives 6 % 4 + 1 = 3.
  const int subframes = size > 0 ? data[0] % 4 + 1 : 1;
  if (const auto units = webrtc::internal::SplitLatmAudioMuxElement(bytes, subframes)) {
    size_t total = 0;
    for (const auto unit : *units) {
      // Units must lie inside the input, one per subframe, their sizes summing to no more than it.
      if (unit.data() < data || unit.data() + unit.size() > data + size) std::abort();
      total += unit.size();
    }
    if (units->size() != static_cast<size_t>(subframes) || total > size) std::abort();
  }
  return 0;
}
