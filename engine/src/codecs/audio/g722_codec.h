#pragma once

#include <memory>

#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_encoder.h"

namespace webrtc::internal {

// ITU-T G.722 on FFmpeg's ADPCM codec: 16 kHz audio, 4 bits per sample (RTP clock 8000).
// Stereo packets interleave the two channels' codes nibble-wise: for each pair of bytes,
// the left code is the high nibbles, the right code the low ones.
std::unique_ptr<AudioDecoder> CreateG722Decoder(size_t num_channels);
// 20 ms packets.
std::unique_ptr<AudioEncoder> CreateG722Encoder(size_t num_channels, int payload_type);

}  // namespace webrtc::internal
