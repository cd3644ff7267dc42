#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "api/audio_codecs/audio_codec_pair_id.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_format.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

// Makes audio encoders. Thread-safe.
class AudioEncoderFactory : public rtc::RefCountInterface {
 public:
  virtual std::vector<AudioCodecSpec> GetSupportedEncoders() = 0;
  // What an encoder for the format would do, or nullopt when unsupported.
  virtual std::optional<AudioCodecInfo> QueryAudioEncoder(const SdpAudioFormat& format) = 0;
  // Null when the format is not supported.
  virtual std::unique_ptr<AudioEncoder> MakeAudioEncoder(
      int payload_type, const SdpAudioFormat& format,
      std::optional<AudioCodecPairId> codec_pair_id) = 0;

 protected:
  ~AudioEncoderFactory() override = default;
};

}  // namespace webrtc
