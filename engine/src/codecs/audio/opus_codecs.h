#pragma once

#include <memory>

#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_format.h"

namespace webrtc::internal {

// Opus on libopus at 48 kHz, decoding to num_channels (1 or 2) whatever the packets carry.
std::unique_ptr<AudioDecoder> CreateOpusDecoder(size_t num_channels);

// Opus at 48 kHz from an "opus/48000/2" format: stereo when "stereo" is "1"; packets of
// "ptime" ms (10, 20, 40 or 60; default 20); "maxaveragebitrate" (6000..510000, default 32000
// per channel); in-band FEC when "useinbandfec" is "1"; DTX when "usedtx" is "1"; constant
// bitrate when "cbr" is "1". Null when the format is not Opus or libopus refuses it.
std::unique_ptr<AudioEncoder> CreateOpusEncoder(const SdpAudioFormat& format, int payload_type);

}  // namespace webrtc::internal
