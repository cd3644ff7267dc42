#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace webrtc::internal {

// What an MPEG-4 AudioSpecificConfig (ISO/IEC 14496-3 section 1.6.2.1) tells the decoder.
// Only the general-audio object types (AAC Main, LC, SSR, LTP, Scalable and their
// error-resilient forms) with a channel configuration of 1 to 7 are taken.
struct AacConfig {
  // The core object type (2 for LC), after any SBR/PS signalling.
  int object_type = 0;
  // Rate of the decoded audio: the SBR extension rate when SBR is signalled explicitly.
  int sample_rate_hz = 0;
  // Channels of the decoded audio: 2 when parametric stereo is signalled.
  size_t channels = 0;
  // Samples per channel of one core frame: 1024, or 960 with frameLengthFlag.
  int frame_length = 0;
  // Bits the config occupies.
  size_t bit_length = 0;
};

// Parses an AudioSpecificConfig that stands alone (its bytes end with it), including the
// trailing SBR/PS sync extension of section 1.6.6.
std::optional<AacConfig> ParseAudioSpecificConfig(std::span<const uint8_t> bytes);

// The 2-byte (5 with an escaped rate) AAC-LC AudioSpecificConfig for a rate and a channel count,
// as a sender that signals no config would mean it. Empty when the count has no channel
// configuration (0, 7, more than 8) or the rate is outside 1..16777215.
std::vector<uint8_t> BuildAudioSpecificConfig(int sample_rate_hz, size_t channels);

// Hexadecimal digits, either case, two per byte (the SDP "config" parameter). nullopt for an
// odd count or any other character.
std::optional<std::vector<uint8_t>> HexToBytes(std::string_view hex);

// LATM (RFC 6416 with cpresent=0; ISO/IEC 14496-3 section 1.7.3): the StreamMuxConfig of the
// SDP "config" parameter. Only one program with one layer, all streams with the same time
// framing, and payload lengths in bytes (frameLengthType 0) are taken.
struct LatmConfig {
  // The embedded AudioSpecificConfig, re-aligned to a byte boundary and zero-padded.
  std::vector<uint8_t> audio_specific_config;
  AacConfig aac;
  // Access units in each AudioMuxElement (numSubFrames + 1).
  int subframes = 1;
};
std::optional<LatmConfig> ParseStreamMuxConfig(std::span<const uint8_t> bytes);

// The access units of one AudioMuxElement sent without in-band config: per subframe a
// PayloadLengthInfo (bytes of 255 continue the length) followed by that many bytes.
// nullopt when a length runs past the element.
std::optional<std::vector<std::span<const uint8_t>>> SplitLatmAudioMuxElement(
    std::span<const uint8_t> element, int subframes);

}  // namespace webrtc::internal
