/*
 * Decodes AAC through FFmpeg behind the AudioDecoder interface. AacDecoderSetupFor turns an SDP
 * format into an AacDecoderSetup: LATM formats go through ParseStreamMuxConfig, while
 * mpeg4-generic and aac go through ParseAudioSpecificConfig on the given or a built config.
 * CreateAacDecoder calls Open, which hands the config bytes to libavcodec as extradata, before the
 * decoder is returned. Each DecodeInternal splits the payload into access units, sends each to the
 * codec context, and converts every returned frame into interleaved 16-bit samples. The output
 * lands in the caller's buffer, bounded by PacketDuration() times Channels().
 */
#include "codecs/audio/aac_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "codecs/audio/aac_config.h"
#include "codecs/ffmpeg/ffmpeg_log.h"
#include "rtc_base/logging.h"

namespace webrtc::internal {
namespace {

// Samples per channel one access unit may decode to: 1024 core samples, doubled by SBR.
constexpr int kMaxSamplesPerUnit = 2048;

// FFmpeg's free functions take a pointer to the pointer, so each deleter passes the address of its
// local copy.
struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Keys match case-insensitively and the first match wins. An absent key returns an empty string,
// which callers treat as not given.
std::string Parameter(const SdpAudioFormat& format, const char* name) {
  for (const auto& [key, value] : format.parameters) {
    if (strcasecmp(key.c_str(), name) == 0) return value;
  }
  return {};
}

bool IsName(const SdpAudioFormat& format, const char* name) {
  return strcasecmp(format.name.c_str(), name) == 0;
}

int16_t ToInt16(float sample) {
  if (std::isnan(sample)) return 0;
  // Out-of-range floats are clamped first, so 1.0 gives 32767 and -1.0 gives -32767.
  return static_cast<int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
}

// One sample of a decoded frame as 16 bits, whatever FFmpeg's sample format.
int16_t SampleAt(const AVFrame& frame, int channel, int index) {
  const int channels = frame.ch_layout.nb_channels;
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format);
  const uint8_t* plane = frame.extended_data[planar ? channel : 0];
  // Packed formats interleave every channel in plane 0: sample 3 of channel 1 in stereo sits at 3
  // * 2 + 1 = 7.
  const int at = planar ? index : index * channels + channel;
  // The packed form folds planar and packed variants of a format into one case.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_FLT:
      return ToInt16(reinterpret_cast<const float*>(plane)[at]);
    case AV_SAMPLE_FMT_S16:
      return reinterpret_cast<const int16_t*>(plane)[at];
    case AV_SAMPLE_FMT_S32:
      // Keeps the top 16 bits of each 32-bit sample.
      return static_cast<int16_t>(reinterpret_cast<const int32_t*>(plane)[at] >> 16);
    default:
      // Any other sample format yields silence.
      return 0;
  }
}

class AacDecoder final : public AudioDecoder {
 public:
  // The rate starts from the setup and is later replaced by whatever rate the decoded frames
  // report.
  explicit AacDecoder(const AacDecoderSetup& setup)
      : setup_(setup), sample_rate_hz_(setup.sample_rate_hz) {}

  bool Open() {
    RouteFfmpegLogsOnce();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) {
      RTC_LOG(LS_ERROR) << "FFmpeg has no AAC decoder";
      return false;
    }
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return false;
    const auto& config = setup_.audio_specific_config;
    // libavcodec may read past the config, so the buffer gets AV_INPUT_BUFFER_PADDING_SIZE zeroed
    // bytes after it. The context owns extradata and frees it with itself, including on the
    // failing returns below.
    context->extradata =
        static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (context->extradata == nullptr) return false;
    std::memcpy(context->extradata, config.data(), config.size());
    context->extradata_size = static_cast<int>(config.size());
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
      RTC_LOG(LS_ERROR) << "FFmpeg refused the AAC config";
      return false;
    }
    // The context is kept only after avcodec_open2 succeeds.
    context_ = std::move(context);
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    // CreateAacDecoder discards the decoder when this returns false.
    return frame_ && packet_;
  }

  void Reset() override {
    if (context_) avcodec_flush_buffers(context_.get());
  }
  int PacketDuration(const uint8_t* /*encoded*/, size_t /*encoded_len*/) const override {
    // This is a bound that does not depend on the payload: 2048 samples times the units per
    // payload, so an LATM element with 2 subframes gives 4096.
    return kMaxSamplesPerUnit * setup_.units_per_payload;
  }
  int SampleRateHz() const override { return sample_rate_hz_; }
  size_t Channels() const override { return setup_.channels; }

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int /*sample_rate_hz*/,
                     int16_t* decoded, SpeechType* speech_type) override {
    if (speech_type) *speech_type = kSpeech;
    const std::span<const uint8_t> payload(encoded, encoded_len);
    std::vector<std::span<const uint8_t>> units;
    if (setup_.framing == AacFraming::kLatm) {
      auto split = SplitLatmAudioMuxElement(payload, setup_.units_per_payload);
      if (!split) return -1;
      units = std::move(*split);
    } else {
      units.push_back(payload);
    }
    // The caller's area holds PacketDuration() frames of Channels() samples.
    const size_t room = static_cast<size_t>(PacketDuration(encoded, encoded_len)) * Channels();
    size_t written = 0;
    for (const auto unit : units) {
      // Units append one after another at written. One failing unit fails the whole payload with
      // -1.
      if (!DecodeUnit(unit, decoded, room, &written)) return -1;
    }
    // The result counts samples across all channels, not per channel.
    return static_cast<int>(written);
  }

 private:
  bool DecodeUnit(std::span<const uint8_t> unit, int16_t* decoded, size_t room, size_t* written) {
    if (unit.empty()) return true;
    // The unit is copied with zeroed padding because libavcodec may read past the data.
    padded_.assign(unit.begin(), unit.end());
    padded_.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = padded_.data();
    packet_->size = static_cast<int>(unit.size());
    const int sent = avcodec_send_packet(context_.get(), packet_.get());
    // The packet is detached from padded_, which the next unit reassigns. libavcodec copies
    // non-reference-counted packet data when it is sent.
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0) return false;
    // Drains every frame this packet produced. Any nonzero return ends the loop without failing
    // the unit.
    while (avcodec_receive_frame(context_.get(), frame_.get()) == 0) {
      Append(*frame_, decoded, room, written);
      av_frame_unref(frame_.get());
    }
    return true;
  }

  void Append(const AVFrame& frame, int16_t* decoded, size_t room, size_t* written) {
    const int frame_channels = frame.ch_layout.nb_channels;
    if (frame_channels <= 0 || frame.nb_samples <= 0) return;
    // The rate follows the decoded stream, so implicit SBR can move SampleRateHz from the config
    // rate to double it.
    if (frame.sample_rate > 0) sample_rate_hz_ = frame.sample_rate;
    const size_t channels = Channels();
    // Frames are limited by the room left: room 4096 with 2 channels and 3000 samples already
    // written leaves 548 frames.
    const size_t frames =
        std::min(static_cast<size_t>(frame.nb_samples), (room - *written) / channels);
    for (size_t i = 0; i < frames; ++i) {
      for (size_t c = 0; c < channels; ++c) {
        // Extra decoded channels are dropped, and missing ones repeat the last decoded channel, so
        // mono decoded for a stereo setup fills both.
        const int source = std::min(static_cast<int>(c), frame_channels - 1);
        decoded[*written + i * channels + c] = SampleAt(frame, source, static_cast<int>(i));
      }
    }
    *written += frames * channels;
  }

  const AacDecoderSetup setup_;
  int sample_rate_hz_;
  CodecContextPtr context_;
  FramePtr frame_;
  PacketPtr packet_;
  std::vector<uint8_t> padded_;
};

std::optional<AacDecoderSetup> FromAudioSpecificConfig(std::vector<uint8_t> bytes) {
  const std::optional<AacConfig> config = ParseAudioSpecificConfig(bytes);
  if (!config) return std::nullopt;
  // The raw config bytes become the extradata, with one access unit per payload.
  return AacDecoderSetup{AacFraming::kAccessUnit, std::move(bytes), config->sample_rate_hz,
                         config->channels, 1};
}

}  // namespace

std::optional<AacDecoderSetup> AacDecoderSetupFor(const SdpAudioFormat& format) {
  const std::string config = Parameter(format, "config");
  if (IsName(format, "MP4A-LATM")) {
    // RFC 6416 section 7.1: cpresent defaults to 1 (config in band), which is not taken.
    if (Parameter(format, "cpresent") != "0") return std::nullopt;
    const auto bytes = HexToBytes(config);
    if (!bytes) return std::nullopt;
    std::optional<LatmConfig> latm = ParseStreamMuxConfig(*bytes);
    if (!latm) return std::nullopt;
    // The config re-extracted from the StreamMuxConfig becomes the extradata, with numSubFrames +
    // 1 units per payload.
    return AacDecoderSetup{AacFraming::kLatm, std::move(latm->audio_specific_config),
                           latm->aac.sample_rate_hz, latm->aac.channels, latm->subframes};
  }
  if (!IsName(format, "mpeg4-generic") && !IsName(format, "aac")) return std::nullopt;
  // RFC 3640: stream type 5 is audio; the AAC modes are AAC-lbr and AAC-hbr.
  const std::string stream_type = Parameter(format, "streamtype");
  const std::string mode = Parameter(format, "mode");
  // A missing streamtype or mode is accepted; a present one must name audio or an AAC mode.
  if (!stream_type.empty() && stream_type != "5") return std::nullopt;
  if (!mode.empty() && strcasecmp(mode.c_str(), "AAC-hbr") != 0 &&
      strcasecmp(mode.c_str(), "AAC-lbr") != 0) {
    return std::nullopt;
  }
  if (!config.empty()) {
    auto bytes = HexToBytes(config);
    if (!bytes) return std::nullopt;
    return FromAudioSpecificConfig(std::move(*bytes));
  }
  // The AAC-LC config is built from the RTP clock rate and channel count. An unsupported count
  // builds empty bytes, which fail to parse and give nullopt.
  return FromAudioSpecificConfig(BuildAudioSpecificConfig(format.clockrate_hz, format.num_channels));
}

std::unique_ptr<AudioDecoder> CreateAacDecoder(const AacDecoderSetup& setup) {
  auto decoder = std::make_unique<AacDecoder>(setup);
  if (!decoder->Open()) return nullptr;
  return decoder;
}

}  // namespace webrtc::internal
