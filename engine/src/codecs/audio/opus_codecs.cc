/*
 * Wraps libopus at a fixed 48 kHz behind the AudioDecoder and AudioEncoder interfaces.
 * CreateOpusEncoder turns the SDP format's parameters into an OpusEncoderConfig, applies it to a
 * new libopus encoder and hands both to OpusAudioEncoder. That encoder gathers 10 ms blocks until
 * it holds a packet's worth, then encodes them all in one call. Runtime changes to FEC, DTX,
 * expected loss and bandwidth go straight to libopus and also update the stored config. The
 * decoder reads each packet's duration from its header and uses it to limit what libopus may
 * write.
 */
#include "codecs/audio/opus_codecs.h"

#include <opus/opus.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "codecs/audio/audio_format_rules.h"
#include "rtc_base/logging.h"

namespace webrtc::internal {
namespace {

constexpr int kOpusRateHz = 48000;
// 480 samples per channel; one block handed to EncodeImpl is this many samples per channel.
constexpr int kSamplesPer10Ms = kOpusRateHz / 100;
// RFC 6716 section 3.2.1: a packet holds at most 120 ms.
constexpr int kMaxSamplesPerChannel = kOpusRateHz * 120 / 1000;
// Enough for 60 ms at the highest bitrate (3 frames of at most 1275 bytes, plus framing).
constexpr int kMaxPacketBytes = 4000;
// Every bitrate, whether from SDP or from bandwidth feedback, is clamped into this range before it
// reaches libopus.
constexpr int kMinBitrateBps = 6000;
constexpr int kMaxBitrateBps = 510000;
constexpr int kDefaultBitratePerChannelBps = 32000;

// Lets the unique_ptr members free libopus state with the matching destroy call when a codec
// object goes away.
struct DecoderDeleter {
  void operator()(OpusDecoder* decoder) const { opus_decoder_destroy(decoder); }
};
struct EncoderDeleter {
  void operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
};

class OpusAudioDecoder final : public AudioDecoder {
 public:
  OpusAudioDecoder(std::unique_ptr<OpusDecoder, DecoderDeleter> decoder, size_t num_channels)
      : decoder_(std::move(decoder)), num_channels_(num_channels) {}

  // Clears libopus's prediction and concealment state so the next packet is decoded without
  // history.
  void Reset() override { opus_decoder_ctl(decoder_.get(), OPUS_RESET_STATE); }
  bool HasDecodePlc() const override { return true; }

  // Returns samples per channel at 48 kHz, or -1 when the pointer is null, the length is zero,
  // libopus cannot parse the table of contents, or the count goes past 120 ms.
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override {
    if (encoded == nullptr || encoded_len == 0) return -1;
    const int samples =
        opus_packet_get_nb_samples(encoded, static_cast<opus_int32>(encoded_len), kOpusRateHz);
    return samples < 0 || samples > kMaxSamplesPerChannel ? -1 : samples;
  }
  int SampleRateHz() const override { return kOpusRateHz; }
  size_t Channels() const override { return num_channels_; }

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int /*sample_rate_hz*/,
                     int16_t* decoded, SpeechType* speech_type) override {
    // The duration bounds what opus_decode may write: the caller sized decoded from it.
    const int duration = PacketDuration(encoded, encoded_len);
    if (duration <= 0) return -1;
    const int samples = opus_decode(decoder_.get(), encoded, static_cast<opus_int32>(encoded_len),
                                    decoded, duration, 0);
    if (samples < 0) {
      RTC_LOG(LS_VERBOSE) << "opus_decode failed: " << opus_strerror(samples);
      return -1;
    }
    if (speech_type) *speech_type = kSpeech;
    // libopus returns samples per channel; the caller gets the interleaved total, e.g. 960 per
    // channel in stereo gives 1920.
    return samples * static_cast<int>(num_channels_);
  }

 private:
  std::unique_ptr<OpusDecoder, DecoderDeleter> decoder_;
  const size_t num_channels_;
};

// Starts from mono 20 ms packets at 32000 bps with FEC, DTX and CBR off; ConfigFromFormat
// overwrites the fields from SDP.
struct OpusEncoderConfig {
  size_t num_channels = 1;
  int frame_ms = 20;
  int bitrate_bps = kDefaultBitratePerChannelBps;
  bool fec = false;
  bool dtx = false;
  bool cbr = false;
};

// Accepts only a decimal integer that fills the whole value: "20ms", " 20" and "+20" give nullopt,
// while "-5" parses to -5.
std::optional<int> ParameterAsInt(const SdpAudioFormat& format, const char* key) {
  const auto it = format.parameters.find(key);
  if (it == format.parameters.end()) return std::nullopt;
  int value = 0;
  const char* begin = it->second.data();
  const char* end = begin + it->second.size();
  const auto [ptr, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Only the exact string "1" turns a flag on; "true" or "01" leave it off.
bool ParameterIsOne(const SdpAudioFormat& format, const char* key) {
  const auto it = format.parameters.find(key);
  return it != format.parameters.end() && it->second == "1";
}

// The shortest frame length Opus supports that is at least ms (RFC 7587 section 6.1).
int SupportedFrameMsAtLeast(int ms) {
  // For example 30 gives 40, 5 or a negative value gives 10, and anything above 60 falls through
  // to 60.
  for (int candidate : {10, 20, 40, 60}) {
    if (ms <= candidate) return candidate;
  }
  return 60;
}

OpusEncoderConfig ConfigFromFormat(const SdpAudioFormat& format, size_t num_channels) {
  OpusEncoderConfig config;
  config.num_channels = num_channels;
  if (const auto ptime = ParameterAsInt(format, "ptime")) {
    config.frame_ms = SupportedFrameMsAtLeast(*ptime);
  }
  // minptime can only lengthen the frame: ptime 10 with minptime 20 gives 20 ms.
  if (const auto minptime = ParameterAsInt(format, "minptime")) {
    config.frame_ms = std::max(config.frame_ms, SupportedFrameMsAtLeast(*minptime));
  }
  // Without maxaveragebitrate the default grows with the channel count, e.g. 64000 bps for stereo;
  // a value that is given is clamped, so 600000 becomes 510000.
  config.bitrate_bps = kDefaultBitratePerChannelBps * static_cast<int>(num_channels);
  if (const auto rate = ParameterAsInt(format, "maxaveragebitrate")) {
    config.bitrate_bps = std::clamp(*rate, kMinBitrateBps, kMaxBitrateBps);
  }
  config.fec = ParameterIsOne(format, "useinbandfec");
  config.dtx = ParameterIsOne(format, "usedtx");
  config.cbr = ParameterIsOne(format, "cbr");
  return config;
}

class OpusAudioEncoder final : public AudioEncoder {
 public:
  OpusAudioEncoder(std::unique_ptr<OpusEncoder, EncoderDeleter> encoder,
                   const OpusEncoderConfig& config, int payload_type)
      : encoder_(std::move(encoder)), config_(config), payload_type_(payload_type) {
    // Reserves room for one whole packet of interleaved samples, e.g. 2 blocks × 480 × 2 channels
    // = 1920 for 20 ms stereo.
    pending_.reserve(BlocksPerPacket() * kSamplesPer10Ms * config_.num_channels);
  }

  int SampleRateHz() const override { return kOpusRateHz; }
  size_t NumChannels() const override { return config_.num_channels; }
  // Each packet is always a whole number of 10 ms blocks, so the next packet and the largest
  // packet are the same size.
  size_t Num10MsFramesInNextPacket() const override { return BlocksPerPacket(); }
  size_t Max10MsFramesInAPacket() const override { return BlocksPerPacket(); }
  int GetTargetBitrate() const override { return config_.bitrate_bps; }

  // Drops any partly gathered packet, so the next EncodeImpl call sets a new first timestamp.
  void Reset() override {
    pending_.clear();
    blocks_ = 0;
    opus_encoder_ctl(encoder_.get(), OPUS_RESET_STATE);
  }

  // The config keeps the requested value even if libopus rejects it; the return value tells the
  // caller whether libopus accepted it.
  bool SetFec(bool enable) override {
    config_.fec = enable;
    return opus_encoder_ctl(encoder_.get(), OPUS_SET_INBAND_FEC(enable ? 1 : 0)) == OPUS_OK;
  }
  bool SetDtx(bool enable) override {
    config_.dtx = enable;
    return opus_encoder_ctl(encoder_.get(), OPUS_SET_DTX(enable ? 1 : 0)) == OPUS_OK;
  }
  void OnReceivedUplinkPacketLossFraction(float fraction) override {
    // Rounds to the nearest percent and clamps: 0.234 becomes 23, and 1.5 becomes 100.
    const int percent = std::clamp(static_cast<int>(fraction * 100.0f + 0.5f), 0, 100);
    opus_encoder_ctl(encoder_.get(), OPUS_SET_PACKET_LOSS_PERC(percent));
  }
  void OnReceivedUplinkBandwidth(int target_audio_bitrate_bps,
                                 std::optional<int64_t> /*bwe_period_ms*/) override {
    config_.bitrate_bps = std::clamp(target_audio_bitrate_bps, kMinBitrateBps, kMaxBitrateBps);
    opus_encoder_ctl(encoder_.get(), OPUS_SET_BITRATE(config_.bitrate_bps));
  }

 protected:
  EncodedInfo EncodeImpl(uint32_t rtp_timestamp, std::span<const int16_t> audio,
                         std::vector<uint8_t>* encoded) override {
    // The packet's RTP timestamp is the timestamp of its first block, taken when no blocks are
    // pending.
    if (blocks_ == 0) first_timestamp_ = rtp_timestamp;
    pending_.insert(pending_.end(), audio.begin(), audio.end());
    EncodedInfo info;
    info.payload_type = payload_type_;
    info.encoded_timestamp = first_timestamp_;
    // Until a packet's worth of blocks is held, returns info with nothing added to encoded.
    if (++blocks_ < BlocksPerPacket()) return info;

    const size_t old_size = encoded->size();
    // Grows the output to the largest allowed packet and then shrinks it to the real size, so
    // bytes already in encoded are kept in front.
    encoded->resize(old_size + kMaxPacketBytes);
    const int samples_per_channel = static_cast<int>(blocks_) * kSamplesPer10Ms;
    const opus_int32 bytes = opus_encode(encoder_.get(), pending_.data(), samples_per_channel,
                                         encoded->data() + old_size, kMaxPacketBytes);
    // The pending samples are cleared even when encoding fails, so a failed packet is dropped
    // rather than retried.
    pending_.clear();
    blocks_ = 0;
    if (bytes < 0) {
      // On failure encoded goes back to its old length, and info carries no send_even_if_empty
      // flag.
      encoded->resize(old_size);
      RTC_LOG(LS_ERROR) << "opus_encode failed: " << opus_strerror(bytes);
      return info;
    }
    encoded->resize(old_size + static_cast<size_t>(bytes));
    // With DTX a packet of one or two bytes carries no speech, only comfort noise.
    info.speech = !(config_.dtx && bytes <= 2);
    info.send_even_if_empty = true;
    return info;
  }

 private:
  // For example 20 ms gives 2 blocks and 60 ms gives 6; ConfigFromFormat only produces 10, 20, 40
  // or 60.
  size_t BlocksPerPacket() const { return static_cast<size_t>(config_.frame_ms / 10); }

  std::unique_ptr<OpusEncoder, EncoderDeleter> encoder_;
  OpusEncoderConfig config_;
  const int payload_type_;
  std::vector<int16_t> pending_;
  size_t blocks_ = 0;
  uint32_t first_timestamp_ = 0;
};

}  // namespace

// Returns null if libopus rejects the channel count; the unique_ptr takes the decoder before the
// check, so any pointer libopus returned is destroyed with it.
std::unique_ptr<AudioDecoder> CreateOpusDecoder(size_t num_channels) {
  int error = OPUS_OK;
  std::unique_ptr<OpusDecoder, DecoderDeleter> decoder(
      opus_decoder_create(kOpusRateHz, static_cast<int>(num_channels), &error));
  if (error != OPUS_OK || !decoder) {
    RTC_LOG(LS_ERROR) << "opus_decoder_create failed: " << opus_strerror(error);
    return nullptr;
  }
  return std::make_unique<OpusAudioDecoder>(std::move(decoder), num_channels);
}

std::unique_ptr<AudioEncoder> CreateOpusEncoder(const SdpAudioFormat& format, int payload_type) {
  // Any format that AudioCodecConfigFor does not report as Opus gives null, and so does one it
  // cannot map at all; the channel count comes from that result, not from the format parameters.
  const std::optional<AudioCodecConfig> codec = AudioCodecConfigFor(format);
  if (!codec || codec->kind != AudioCodecKind::kOpus) return nullptr;
  const OpusEncoderConfig config = ConfigFromFormat(format, codec->num_channels);

  int error = OPUS_OK;
  // Speech-tuned for mono, music-tuned for stereo.
  const int application = config.num_channels == 1 ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO;
  std::unique_ptr<OpusEncoder, EncoderDeleter> encoder(opus_encoder_create(
      kOpusRateHz, static_cast<int>(config.num_channels), application, &error));
  if (error != OPUS_OK || !encoder) {
    RTC_LOG(LS_ERROR) << "opus_encoder_create failed: " << opus_strerror(error);
    return nullptr;
  }
  // The same settings that ConfigFromFormat produced are applied here before the encoder object
  // exists; CBR is set by turning VBR off.
  opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(config.bitrate_bps));
  opus_encoder_ctl(encoder.get(), OPUS_SET_VBR(config.cbr ? 0 : 1));
  opus_encoder_ctl(encoder.get(), OPUS_SET_INBAND_FEC(config.fec ? 1 : 0));
  opus_encoder_ctl(encoder.get(), OPUS_SET_DTX(config.dtx ? 1 : 0));
  opus_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(9));
  RTC_LOG(LS_INFO) << "Opus encoder: " << config.num_channels << " channel(s), "
                   << config.frame_ms << " ms, " << config.bitrate_bps << " bps, fec "
                   << config.fec << ", dtx " << config.dtx;
  return std::make_unique<OpusAudioEncoder>(std::move(encoder), config, payload_type);
}

}  // namespace webrtc::internal
