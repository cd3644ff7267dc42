/*
 * Converts 16-bit linear samples to and from G.711 mu-law and A-law codes, and wraps those
 * conversions and big-endian L16 in an AudioDecoder and an AudioEncoder. The free conversion
 * functions each work on one sample; PcmDecoder applies them to a whole packet at once. PcmEncoder
 * converts each 10 ms block as it arrives and buffers the bytes until two blocks make a 20 ms
 * packet. Samples are interleaved by channel in both directions.
 */
#include "codecs/audio/pcm_codecs.h"

#include <vector>

namespace webrtc::internal {
namespace {

// G.711 mu-law: bias 132 added to the magnitude, then 3-bit segment and 4-bit mantissa, all
// bits inverted. A-law: 13-bit magnitude, 3-bit segment and 4-bit mantissa, even bits
// inverted (XOR 0x55), sign bit set for positive values.
constexpr int kMuLawBias = 0x84;
// Clips the magnitude so that after adding the bias it still fits in 15 bits: 32635 + 132 = 32767.
constexpr int kMuLawClip = 32635;

// Counts how many times value exceeds a limit that starts at first_limit and doubles plus one each
// step (0x1F, 0x3F, 0x7F, …), up to 8. For example, 125 with 0x1F passes 31 and 63 but not 127,
// which gives segment 2.
int SegmentOf(int value, int first_limit) {
  int segment = 0;
  for (int limit = first_limit; segment < 8 && value > limit; limit = limit * 2 + 1) ++segment;
  return segment;
}

}  // namespace

uint8_t LinearToMuLaw(int16_t sample) {
  int value = sample;
  const int sign = value < 0 ? 0x80 : 0;
  if (value < 0) value = -value;
  if (value > kMuLawClip) value = kMuLawClip;
  value += kMuLawBias;
  int exponent = 7;
  // Finds the highest set bit from bit 14 down, so the exponent is that bit's position minus 7.
  // For sample 1000, value 1132 has bit 10 as its highest, which gives exponent 3, mantissa (1132
  // >> 6) & 0xF = 1 and code ~0x31 = 0xCE.
  for (int mask = 0x4000; (value & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (value >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

int16_t MuLawToLinear(uint8_t code) {
  const int u = static_cast<uint8_t>(~code);
  const int exponent = (u >> 4) & 0x07;
  // Rebuilds the middle of the step and removes the bias: code 0xCE gives ((1 << 3) + 132) << 3 =
  // 1120, and 1120 - 132 = 988.
  const int magnitude = (((u & 0x0F) << 3) + kMuLawBias) << exponent;
  return static_cast<int16_t>((u & 0x80) ? kMuLawBias - magnitude : magnitude - kMuLawBias);
}

uint8_t LinearToALaw(int16_t sample) {
  int value = sample >> 3;  // 13 bits
  int mask = 0xD5;          // positive: sign bit set, even bits inverted
  if (value < 0) {
    mask = 0x55;
    // Negative values are stored as -value - 1 so that -32768 still fits; the mask leaves the sign
    // bit clear for them.
    value = -value - 1;
  }
  const int segment = SegmentOf(value, 0x1F);
  if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  // Segments 0 and 1 share a step size, so both use the mantissa from value >> 1. For sample 1000,
  // value 125 is in segment 2 with mantissa 15, which gives code 0x2F ^ 0xD5 = 0xFA.
  const int mantissa = segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
  return static_cast<uint8_t>(((segment << 4) | mantissa) ^ mask);
}

int16_t ALawToLinear(uint8_t code) {
  const int a = code ^ 0x55;
  int magnitude = (a & 0x0F) << 4;
  const int segment = (a & 0x70) >> 4;
  if (segment == 0) {
    magnitude += 8;
  } else {
    // Adds the implied leading bit and half a step, then scales by the segment: code 0xFA gives
    // (240 + 0x108) << 1 = 1008.
    magnitude = (magnitude + 0x108) << (segment - 1);
  }
  return static_cast<int16_t>((a & 0x80) ? magnitude : -magnitude);
}

namespace {

size_t BytesPerSample(PcmFormat format) {
  return format == PcmFormat::kL16 ? 2 : 1;
}

class PcmDecoder final : public AudioDecoder {
 public:
  PcmDecoder(PcmFormat format, int sample_rate_hz, size_t num_channels)
      : format_(format), sample_rate_hz_(sample_rate_hz), num_channels_(num_channels) {}

  void Reset() override {}
  int PacketDuration(const uint8_t* /*encoded*/, size_t encoded_len) const override {
    // Frames per channel: 320 bytes of stereo L16 give 320 / 4 = 80.
    return static_cast<int>(encoded_len / (BytesPerSample(format_) * num_channels_));
  }
  int SampleRateHz() const override { return sample_rate_hz_; }
  size_t Channels() const override { return num_channels_; }

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int /*sample_rate_hz*/,
                     int16_t* decoded, SpeechType* speech_type) override {
    // Whole frames only: a trailing partial frame is dropped.
    const size_t frame_bytes = BytesPerSample(format_) * num_channels_;
    // Counts whole frames and then multiplies by channels: 5 mu-law bytes in stereo make 2 frames,
    // which is 4 samples.
    const size_t samples = encoded_len / frame_bytes * num_channels_;
    for (size_t i = 0; i < samples; ++i) {
      switch (format_) {
        case PcmFormat::kMuLaw:
          decoded[i] = MuLawToLinear(encoded[i]);
          break;
        case PcmFormat::kALaw:
          decoded[i] = ALawToLinear(encoded[i]);
          break;
        case PcmFormat::kL16:
          // L16 is big-endian, so the first byte of each pair is the high byte.
          decoded[i] = static_cast<int16_t>((encoded[2 * i] << 8) | encoded[2 * i + 1]);
          break;
      }
    }
    if (speech_type) *speech_type = kSpeech;
    return static_cast<int>(samples);
  }

 private:
  const PcmFormat format_;
  const int sample_rate_hz_;
  const size_t num_channels_;
};

class PcmEncoder final : public AudioEncoder {
 public:
  static constexpr size_t kBlocksPerPacket = 2;  // 20 ms

  PcmEncoder(PcmFormat format, int sample_rate_hz, size_t num_channels, int payload_type)
      : format_(format),
        sample_rate_hz_(sample_rate_hz),
        num_channels_(num_channels),
        payload_type_(payload_type) {}

  int SampleRateHz() const override { return sample_rate_hz_; }
  size_t NumChannels() const override { return num_channels_; }
  size_t Num10MsFramesInNextPacket() const override { return kBlocksPerPacket; }
  size_t Max10MsFramesInAPacket() const override { return kBlocksPerPacket; }
  // Uncompressed rate: 8000 Hz mono G.711 gives 64000 bps, and 16000 Hz stereo L16 gives 512000
  // bps.
  int GetTargetBitrate() const override {
    return static_cast<int>(sample_rate_hz_ * num_channels_ * BytesPerSample(format_) * 8);
  }
  void Reset() override {
    pending_.clear();
    blocks_ = 0;
  }

 protected:
  EncodedInfo EncodeImpl(uint32_t rtp_timestamp, std::span<const int16_t> audio,
                         std::vector<uint8_t>* encoded) override {
    // As in the Opus encoder, the first block's timestamp becomes the packet timestamp.
    if (blocks_ == 0) first_timestamp_ = rtp_timestamp;
    for (int16_t sample : audio) {
      switch (format_) {
        case PcmFormat::kMuLaw:
          pending_.push_back(LinearToMuLaw(sample));
          break;
        case PcmFormat::kALaw:
          pending_.push_back(LinearToALaw(sample));
          break;
        case PcmFormat::kL16:
          // The cast to uint16_t before the shift keeps the high byte right for negative samples.
          pending_.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8));
          pending_.push_back(static_cast<uint8_t>(sample & 0xFF));
          break;
      }
    }
    EncodedInfo info;
    info.payload_type = payload_type_;
    info.encoded_timestamp = first_timestamp_;
    // Returns info with nothing appended until the second block arrives.
    if (++blocks_ < kBlocksPerPacket) return info;
    encoded->insert(encoded->end(), pending_.begin(), pending_.end());
    // Clears the buffer and block count so the next call starts a new packet with a fresh
    // timestamp.
    Reset();
    return info;
  }

 private:
  const PcmFormat format_;
  const int sample_rate_hz_;
  const size_t num_channels_;
  const int payload_type_;
  std::vector<uint8_t> pending_;
  size_t blocks_ = 0;
  uint32_t first_timestamp_ = 0;
};

}  // namespace

std::unique_ptr<AudioDecoder> CreatePcmDecoder(PcmFormat format, int sample_rate_hz,
                                               size_t num_channels) {
  return std::make_unique<PcmDecoder>(format, sample_rate_hz, num_channels);
}

std::unique_ptr<AudioEncoder> CreatePcmEncoder(PcmFormat format, int sample_rate_hz,
                                               size_t num_channels, int payload_type) {
  return std::make_unique<PcmEncoder>(format, sample_rate_hz, num_channels, payload_type);
}

}  // namespace webrtc::internal
