/*
 * Declares the reference-counted factory interface that lists the decoder formats it supports,
 * checks one format, and builds decoders. MakeAudioDecoder returns null for a format it does not
 * support.
 */
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "api/audio_codecs/audio_codec_pair_id.h"
#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_format.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

// Makes audio decoders. Thread-safe.
class AudioDecoderFactory : public rtc::RefCountInterface {
 public:
  virtual std::vector<AudioCodecSpec> GetSupportedDecoders() = 0;
  virtual bool IsSupportedDecoder(const SdpAudioFormat& format) = 0;
  // Null when the format is not supported.
  virtual std::unique_ptr<AudioDecoder> MakeAudioDecoder(
      const SdpAudioFormat& format, std::optional<AudioCodecPairId> codec_pair_id) = 0;

 protected:
  // Protected, so callers cannot delete a factory through this base; it is released through its
  // reference count.
  ~AudioDecoderFactory() override = default;
};

}  // namespace webrtc
