#pragma once

#include "api/audio_codecs/audio_encoder_factory.h"

namespace webrtc {

// Opus (48000 Hz, 2 RTP channels; the encoder sends stereo when "stereo" is "1"; 20 ms packets
// unless "ptime" says otherwise; "useinbandfec", "usedtx", "maxaveragebitrate" and "cbr"
// honoured), PCMU, PCMA, G722 and L16 with the same acceptance rules as the decoders.
rtc::scoped_refptr<AudioEncoderFactory> CreateBuiltinAudioEncoderFactory();

}  // namespace webrtc
