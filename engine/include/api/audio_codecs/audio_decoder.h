#pragma once

#include <cstddef>
#include <cstdint>

namespace webrtc {

// Decodes one audio payload format to 16-bit interleaved PCM. Used on one thread.
class AudioDecoder {
 public:
  enum SpeechType {
    kSpeech = 1,
    kComfortNoise = 2,
  };

  AudioDecoder() = default;
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;
  virtual ~AudioDecoder() = default;

  // Decodes one payload into decoded. Returns the number of samples written (all channels
  // together), or -1 on error, including when PacketDuration() * Channels() samples would not
  // fit in max_decoded_bytes.
  int Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
             size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type);

  virtual bool HasDecodePlc() const { return false; }
  virtual void Reset() = 0;

  // Samples per channel in the payload, or -1 when unknown.
  virtual int PacketDuration(const uint8_t* encoded, size_t encoded_len) const;

  virtual int SampleRateHz() const = 0;
  virtual size_t Channels() const = 0;

 protected:
  // decoded has room for at least PacketDuration() * Channels() samples when that is known.
  virtual int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                             int16_t* decoded, SpeechType* speech_type) = 0;
};

}  // namespace webrtc
