/*
 * Provides the built-in audio decoder and encoder factories. Both hand every format decision to
 * AudioCodecConfigFor, then switch on the returned kind to call the matching internal constructor.
 * AAC is decoded only, and its decoder setup is derived from the format again through
 * AacDecoderSetupFor. What the factories advertise comes from AdvertisedCodecs: Opus, G722, PCMU
 * and PCMA. They accept more formats than they advertise.
 */
#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "codecs/audio/aac_decoder.h"
#include "codecs/audio/audio_format_rules.h"
#include "codecs/audio/g722_codec.h"
#include "codecs/audio/opus_codecs.h"
#include "codecs/audio/pcm_codecs.h"

namespace webrtc {
namespace {

using internal::AudioCodecConfig;
using internal::AudioCodecConfigFor;
using internal::AudioCodecKind;
using internal::PcmFormat;

// Opus is advertised with a 10 ms minimum packet time and in-band FEC.
const SdpAudioFormat kOpusFormat("opus", 48000, 2, {{"minptime", "10"}, {"useinbandfec", "1"}});

// L16 is accepted but, as usual, not advertised.
std::vector<AudioCodecSpec> AdvertisedCodecs(bool encoders) {
  // The arguments are sample rate, channels, and the default, minimum and maximum bitrates in bits
  // per second.
  AudioCodecInfo opus_info(48000, 1, 32000, 6000, 510000);
  opus_info.allow_comfort_noise = false;
  opus_info.supports_network_adaption = true;
  std::vector<AudioCodecSpec> specs = {
      {kOpusFormat, opus_info},
      {SdpAudioFormat("G722", 8000, 1), AudioCodecInfo(16000, 1, 64000)},
      {SdpAudioFormat("PCMU", 8000, 1), AudioCodecInfo(8000, 1, 64000)},
      {SdpAudioFormat("PCMA", 8000, 1), AudioCodecInfo(8000, 1, 64000)},
  };
  // Decoders advertise Opus with 2 channels and encoders with 1. specs[0] is Opus because of the
  // order above.
  if (!encoders) specs[0].info.num_channels = 2;
  return specs;
}

class BuiltinAudioDecoderFactory : public AudioDecoderFactory {
 public:
  std::vector<AudioCodecSpec> GetSupportedDecoders() override { return AdvertisedCodecs(false); }

  bool IsSupportedDecoder(const SdpAudioFormat& format) override {
    // Support is exactly what AudioCodecConfigFor accepts, so an AAC format passes only when its
    // decoder setup parses.
    return AudioCodecConfigFor(format).has_value();
  }

  std::unique_ptr<AudioDecoder> MakeAudioDecoder(
      const SdpAudioFormat& format, std::optional<AudioCodecPairId> /*codec_pair_id*/) override {
    const std::optional<AudioCodecConfig> config = AudioCodecConfigFor(format);
    if (!config) return nullptr;
    switch (config->kind) {
      case AudioCodecKind::kOpus:
        return internal::CreateOpusDecoder(config->num_channels);
      case AudioCodecKind::kPcmu:
        return internal::CreatePcmDecoder(PcmFormat::kMuLaw, 8000, config->num_channels);
      case AudioCodecKind::kPcma:
        return internal::CreatePcmDecoder(PcmFormat::kALaw, 8000, config->num_channels);
      case AudioCodecKind::kG722:
        return internal::CreateG722Decoder(config->num_channels);
      case AudioCodecKind::kL16:
        return internal::CreatePcmDecoder(PcmFormat::kL16, config->sample_rate_hz,
                                          config->num_channels);
      case AudioCodecKind::kAac:
        // The setup is parsed again because AudioCodecConfig keeps only kind, rate and channels.
        // CreateAacDecoder still returns nullptr when FFmpeg refuses.
        if (const auto setup = internal::AacDecoderSetupFor(format)) {
          return internal::CreateAacDecoder(*setup);
        }
        return nullptr;
    }
    return nullptr;
  }
};

class BuiltinAudioEncoderFactory : public AudioEncoderFactory {
 public:
  std::vector<AudioCodecSpec> GetSupportedEncoders() override { return AdvertisedCodecs(true); }

  std::optional<AudioCodecInfo> QueryAudioEncoder(const SdpAudioFormat& format) override {
    const std::optional<AudioCodecConfig> config = AudioCodecConfigFor(format);
    // There is no AAC encoder, so AAC formats get no encoder info.
    if (!config || config->kind == AudioCodecKind::kAac) return std::nullopt;
    if (config->kind == AudioCodecKind::kOpus) {
      // The default is 32 kbit/s per channel, which gives 64000 for stereo.
      AudioCodecInfo info(48000, config->num_channels, 32000 * static_cast<int>(config->num_channels),
                          6000, 510000);
      info.allow_comfort_noise = false;
      info.supports_network_adaption = true;
      return info;
    }
    // The bitrate is bits per sample times rate times channels: G.722 mono gives 4 * 16000 =
    // 64000, PCMU mono 8 * 8000 = 64000, and L16 stereo at 48000 gives 1536000.
    const int bits = config->kind == AudioCodecKind::kL16 ? 16 : config->kind == AudioCodecKind::kG722 ? 4 : 8;
    const int bitrate = config->sample_rate_hz * bits * static_cast<int>(config->num_channels);
    return AudioCodecInfo(config->sample_rate_hz, config->num_channels, bitrate);
  }

  std::unique_ptr<AudioEncoder> MakeAudioEncoder(
      int payload_type, const SdpAudioFormat& format,
      std::optional<AudioCodecPairId> /*codec_pair_id*/) override {
    const std::optional<AudioCodecConfig> config = AudioCodecConfigFor(format);
    if (!config) return nullptr;
    switch (config->kind) {
      case AudioCodecKind::kOpus:
        // The Opus encoder receives the whole SDP format rather than the derived config.
        return internal::CreateOpusEncoder(format, payload_type);
      case AudioCodecKind::kPcmu:
        return internal::CreatePcmEncoder(PcmFormat::kMuLaw, 8000, config->num_channels,
                                          payload_type);
      case AudioCodecKind::kPcma:
        return internal::CreatePcmEncoder(PcmFormat::kALaw, 8000, config->num_channels,
                                          payload_type);
      case AudioCodecKind::kG722:
        return internal::CreateG722Encoder(config->num_channels, payload_type);
      case AudioCodecKind::kL16:
        return internal::CreatePcmEncoder(PcmFormat::kL16, config->sample_rate_hz,
                                          config->num_channels, payload_type);
      case AudioCodecKind::kAac:
        // AacDecoderSetupFor builds decoders only, so an AAC format yields no encoder.
        return nullptr;
    }
    return nullptr;
  }
};

}  // namespace

rtc::scoped_refptr<AudioDecoderFactory> CreateBuiltinAudioDecoderFactory() {
  return rtc::make_ref_counted<BuiltinAudioDecoderFactory>();
}

rtc::scoped_refptr<AudioEncoderFactory> CreateBuiltinAudioEncoderFactory() {
  return rtc::make_ref_counted<BuiltinAudioEncoderFactory>();
}

}  // namespace webrtc
