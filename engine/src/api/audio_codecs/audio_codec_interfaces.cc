// SdpAudioFormat, AudioCodecPairId and the non-virtual parts of AudioDecoder and AudioEncoder.

#include <strings.h>

#include <atomic>
#include <sstream>

#include "api/audio_codecs/audio_codec_pair_id.h"
#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_format.h"
#include "rtc_base/logging.h"

namespace webrtc {

SdpAudioFormat::SdpAudioFormat(const std::string& format_name, int clockrate, size_t channels)
    : name(format_name), clockrate_hz(clockrate), num_channels(channels) {}

SdpAudioFormat::SdpAudioFormat(const std::string& format_name, int clockrate, size_t channels,
                               const Parameters& param)
    : name(format_name), clockrate_hz(clockrate), num_channels(channels), parameters(param) {}

SdpAudioFormat::SdpAudioFormat(const SdpAudioFormat&) = default;
SdpAudioFormat::SdpAudioFormat(SdpAudioFormat&&) = default;
SdpAudioFormat& SdpAudioFormat::operator=(const SdpAudioFormat&) = default;
SdpAudioFormat& SdpAudioFormat::operator=(SdpAudioFormat&&) = default;
SdpAudioFormat::~SdpAudioFormat() = default;

// Matches ignores the parameters and the case of the name: "opus"/48000/2 matches "OPUS"/48000/2
// whatever parameters either carries; operator== below also compares the parameters.
bool SdpAudioFormat::Matches(const SdpAudioFormat& o) const {
  return strcasecmp(name.c_str(), o.name.c_str()) == 0 && clockrate_hz == o.clockrate_hz &&
         num_channels == o.num_channels;
}

std::string SdpAudioFormat::ToString() const {
  std::ostringstream out;
  out << "{name: " << name << ", clockrate_hz: " << clockrate_hz
      << ", num_channels: " << num_channels << ", parameters: {";
  // The separator starts empty so that only entries after the first get a leading ", ", giving for
  // example {a: 1, b: 2}.
  const char* separator = "";
  for (const auto& [key, value] : parameters) {
    out << separator << key << ": " << value;
    separator = ", ";
  }
  out << "}}";
  return out.str();
}

bool operator==(const SdpAudioFormat& a, const SdpAudioFormat& b) {
  return strcasecmp(a.name.c_str(), b.name.c_str()) == 0 && a.clockrate_hz == b.clockrate_hz &&
         a.num_channels == b.num_channels && a.parameters == b.parameters;
}

AudioCodecPairId AudioCodecPairId::Create() {
  // This is a process-wide counter starting at 1. Relaxed order is enough because only the
  // uniqueness of the returned values matters, not their order against other memory.
  static std::atomic<uint64_t> next_id{1};
  return AudioCodecPairId(next_id.fetch_add(1, std::memory_order_relaxed));
}

int AudioDecoder::Decode(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                         size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type) {
  const int duration = PacketDuration(encoded, encoded_len);
  // A negative duration means unknown (the default PacketDuration returns -1), and then the size
  // check is skipped. Otherwise, for example, 960 samples * 2 channels * 2 bytes = 3840 bytes, so
  // a 3000-byte limit returns -1 before decoding.
  if (duration >= 0 &&
      static_cast<size_t>(duration) * Channels() * sizeof(int16_t) > max_decoded_bytes) {
    return -1;
  }
  return DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded, speech_type);
}

int AudioDecoder::PacketDuration(const uint8_t* /*encoded*/, size_t /*encoded_len*/) const {
  return -1;
}

AudioEncoder::EncodedInfo AudioEncoder::Encode(uint32_t rtp_timestamp,
                                               std::span<const int16_t> audio,
                                               std::vector<uint8_t>* encoded) {
  // One call takes exactly 10 ms of interleaved audio: 48000 Hz / 100 * 2 channels = 960 samples.
  // Any other count logs and returns an empty EncodedInfo without touching encoded.
  const size_t expected = static_cast<size_t>(SampleRateHz() / 100) * NumChannels();
  if (audio.size() != expected) {
    RTC_LOG(LS_WARNING) << "AudioEncoder: block of " << audio.size() << " samples refused (need "
                        << expected << " for 10 ms)";
    return EncodedInfo();
  }
  // EncodeImpl appends to encoded, so encoded_bytes is the growth from the prior size, not the
  // vector's total.
  const size_t old_size = encoded->size();
  EncodedInfo info = EncodeImpl(rtp_timestamp, audio, encoded);
  info.encoded_bytes = encoded->size() - old_size;
  return info;
}

}  // namespace webrtc
