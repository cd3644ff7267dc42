#pragma once

#include "api/audio_codecs/audio_decoder_factory.h"

namespace webrtc {

// Accepts:
// - "opus" at 48000 Hz with 2 channels; it decodes to 2 channels when the "stereo" parameter
//   is "1", to 1 when it is "0" or absent; any other "stereo" value is refused;
// - "PCMU" and "PCMA" at 8000 Hz, 1 channel or more;
// - "G722" at 8000 Hz (the RTP rate; audio at 16000 Hz), 1 or 2 channels;
// - "L16" at 8000 to 192000 Hz, 1 to 24 channels;
// - AAC through FFmpeg: "mpeg4-generic" (and "aac", as Matroska files name it) with the
//   AudioSpecificConfig of the "config" parameter in hexadecimal, or without one an AAC-LC
//   config made from the rate and channels; "MP4A-LATM" with "cpresent" 0 and the
//   StreamMuxConfig in "config". The decoder gives the rate and channels of the config (its
//   SampleRateHz() follows the stream after each Decode), which may differ from the format's.
// Names are compared case-insensitively. Anything else is refused.
rtc::scoped_refptr<AudioDecoderFactory> CreateBuiltinAudioDecoderFactory();

}  // namespace webrtc
