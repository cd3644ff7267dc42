#pragma once

#include <cstdint>
#include <memory>

#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_encoder.h"

namespace webrtc::internal {

// ITU-T G.711 companding of one sample.
uint8_t LinearToMuLaw(int16_t sample);
int16_t MuLawToLinear(uint8_t code);
uint8_t LinearToALaw(int16_t sample);
int16_t ALawToLinear(uint8_t code);

enum class PcmFormat { kMuLaw, kALaw, kL16 };

// G.711 (one byte per sample) and L16 (RFC 3551 section 4.5.11: 16-bit big-endian samples)
// at the given rate, interleaved channels.
std::unique_ptr<AudioDecoder> CreatePcmDecoder(PcmFormat format, int sample_rate_hz,
                                               size_t num_channels);
// 20 ms packets.
std::unique_ptr<AudioEncoder> CreatePcmEncoder(PcmFormat format, int sample_rate_hz,
                                               size_t num_channels, int payload_type);

}  // namespace webrtc::internal
