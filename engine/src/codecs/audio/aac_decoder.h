#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_format.h"

namespace webrtc::internal {

// How the payloads of an AAC stream are framed.
enum class AacFraming {
  // One raw access unit per payload (RFC 3640 "mpeg4-generic" after de-packetising, Matroska).
  kAccessUnit,
  // An LATM AudioMuxElement without in-band config (RFC 6416 "MP4A-LATM", cpresent=0).
  kLatm,
};

struct AacDecoderSetup {
  AacFraming framing;
  std::vector<uint8_t> audio_specific_config;
  int sample_rate_hz;
  size_t channels;
  // Access units per payload.
  int units_per_payload;
};

// What decoder an SDP format asks for: "mpeg4-generic" (and Matroska's "aac") take the
// AudioSpecificConfig from the "config" parameter, or build an AAC-LC one from the rate and
// channels when there is none; "MP4A-LATM" needs "cpresent" 0 and a StreamMuxConfig in
// "config". nullopt for anything else, or a config that does not parse.
std::optional<AacDecoderSetup> AacDecoderSetupFor(const SdpAudioFormat& format);

// AAC through FFmpeg. The output has the channel count of the config (a stream that decodes to
// more is cut to the first ones, to fewer is copied up); its rate follows what the stream
// decodes to, which SampleRateHz() reports after each Decode (implicit SBR doubles it).
std::unique_ptr<AudioDecoder> CreateAacDecoder(const AacDecoderSetup& setup);

}  // namespace webrtc::internal
