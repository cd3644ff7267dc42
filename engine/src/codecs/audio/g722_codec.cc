/*
 * Wraps libavcodec's G.722 ADPCM codec for the AudioDecoder and AudioEncoder interfaces, using one
 * mono MonoG722 per channel at 16000 Hz. For stereo, the decoder splits each pair of payload bytes
 * by nibbles into one code byte per channel, then re-interleaves the decoded samples; the encoder
 * does the reverse. The encoder buffers interleaved input in pending_ until 320 samples per
 * channel (20 ms) are present, then encodes each channel and emits one packet. That packet carries
 * the timestamp of the first buffered chunk. Reset on either side replaces every per-channel
 * instance with a new one.
 */
#include "codecs/audio/g722_codec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/ffmpeg/ffmpeg_log.h"
#include "rtc_base/logging.h"

namespace webrtc::internal {
namespace {

constexpr int kSampleRateHz = 16000;
// At two samples per code byte, this is 160 bytes per channel.
constexpr int kSamplesPerPacket = 320;  // 20 ms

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

// One mono G.722 stream through libavcodec, encoding or decoding.
class MonoG722 {
 public:
  static std::unique_ptr<MonoG722> Create(bool encoder) {
    RouteFfmpegLogsOnce();
    const AVCodec* codec = encoder ? avcodec_find_encoder(AV_CODEC_ID_ADPCM_G722)
                                   : avcodec_find_decoder(AV_CODEC_ID_ADPCM_G722);
    if (codec == nullptr) return nullptr;
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return nullptr;
    // Both directions use mono 16-bit samples at 16000 Hz.
    av_channel_layout_default(&context->ch_layout, 1);
    context->sample_rate = kSampleRateHz;
    context->sample_fmt = AV_SAMPLE_FMT_S16;
    // The encoder's frame size matches the exact sample count Encode sends.
    if (encoder) context->frame_size = kSamplesPerPacket;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
    auto result = std::unique_ptr<MonoG722>(new MonoG722());
    result->context_ = std::move(context);
    result->frame_.reset(av_frame_alloc());
    result->packet_.reset(av_packet_alloc());
    // A partly built instance is dropped when frame or packet allocation fails.
    if (!result->frame_ || !result->packet_) return nullptr;
    return result;
  }

  // Appends the decoded samples of codes, at most 2 per byte. False on a decoder error.
  bool Decode(const uint8_t* codes, size_t size, std::vector<int16_t>* out) {
    // The codes are copied with zeroed padding because libavcodec may read past the data.
    padded_.assign(codes, codes + size);
    padded_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = padded_.data();
    packet_->size = static_cast<int>(size);
    const int sent = avcodec_send_packet(context_.get(), packet_.get());
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0) return false;
    // Output is capped at two samples per input byte, counted from out's size on entry: 160 bytes
    // give at most 320 new samples.
    const size_t limit = out->size() + 2 * size;
    while (avcodec_receive_frame(context_.get(), frame_.get()) == 0) {
      const auto* samples = reinterpret_cast<const int16_t*>(frame_->data[0]);
      const size_t count = std::min(static_cast<size_t>(frame_->nb_samples), limit - out->size());
      out->insert(out->end(), samples, samples + count);
      av_frame_unref(frame_.get());
    }
    return true;
  }

  // Encodes exactly kSamplesPerPacket samples; appends the codes.
  bool Encode(const int16_t* samples, std::vector<uint8_t>* out) {
    // These fields are set on every call because the av_frame_unref below resets them.
    frame_->nb_samples = kSamplesPerPacket;
    frame_->format = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&frame_->ch_layout, 1);
    frame_->sample_rate = kSampleRateHz;
    if (av_frame_get_buffer(frame_.get(), 0) < 0) return false;
    std::memcpy(frame_->data[0], samples, kSamplesPerPacket * sizeof(int16_t));
    const int sent = avcodec_send_frame(context_.get(), frame_.get());
    // avcodec_send_frame takes its own reference to or copy of the data, so the frame can be
    // unreferenced right away.
    av_frame_unref(frame_.get());
    if (sent < 0) return false;
    // Drains every packet the encoder has ready, which may be none.
    while (avcodec_receive_packet(context_.get(), packet_.get()) == 0) {
      out->insert(out->end(), packet_->data, packet_->data + packet_->size);
      av_packet_unref(packet_.get());
    }
    return true;
  }

 private:
  MonoG722() = default;
  CodecContextPtr context_;
  FramePtr frame_;
  PacketPtr packet_;
  std::vector<uint8_t> padded_;
};

class G722Decoder final : public AudioDecoder {
 public:
  explicit G722Decoder(std::vector<std::unique_ptr<MonoG722>> channels)
      : channels_(std::move(channels)) {}

  void Reset() override {
    // libavcodec's G.722 keeps its predictor state; a fresh stream gets fresh decoders.
    for (auto& channel : channels_) channel = MonoG722::Create(false);
  }
  int PacketDuration(const uint8_t* /*encoded*/, size_t encoded_len) const override {
    // Two samples per byte are shared among the channels, so 320 bytes of stereo give 320 samples
    // per channel.
    return static_cast<int>(2 * encoded_len / channels_.size());
  }
  int SampleRateHz() const override { return kSampleRateHz; }
  size_t Channels() const override { return channels_.size(); }

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int /*sample_rate_hz*/,
                     int16_t* decoded, SpeechType* speech_type) override {
    for (const auto& channel : channels_) {
      // A channel that failed to be recreated on Reset is null, and decoding then fails with -1.
      if (!channel) return -1;
    }
    if (speech_type) *speech_type = kSpeech;
    if (channels_.size() == 1) {
      std::vector<int16_t> samples;
      if (!channels_[0]->Decode(encoded, encoded_len, &samples)) return -1;
      std::copy(samples.begin(), samples.end(), decoded);
      return static_cast<int>(samples.size());
    }
    // Undo the nibble interleaving into one code stream per channel.
    const size_t pairs = encoded_len / 2;
    std::vector<uint8_t> left(pairs), right(pairs);
    for (size_t i = 0; i < pairs; ++i) {
      const uint8_t b0 = encoded[2 * i];
      const uint8_t b1 = encoded[2 * i + 1];
      // The high nibbles of both bytes form the left code and the low nibbles the right one: bytes
      // 0xAB 0xCD give left 0xAC and right 0xBD.
      left[i] = static_cast<uint8_t>((b0 & 0xF0) | (b1 >> 4));
      right[i] = static_cast<uint8_t>(((b0 & 0x0F) << 4) | (b1 & 0x0F));
    }
    std::vector<int16_t> left_samples, right_samples;
    if (!channels_[0]->Decode(left.data(), pairs, &left_samples) ||
        !channels_[1]->Decode(right.data(), pairs, &right_samples)) {
      return -1;
    }
    // The shorter channel bounds the output, so both channels contribute the same number of
    // frames.
    const size_t frames = std::min(left_samples.size(), right_samples.size());
    for (size_t i = 0; i < frames; ++i) {
      decoded[2 * i] = left_samples[i];
      decoded[2 * i + 1] = right_samples[i];
    }
    // The result counts samples across both channels.
    return static_cast<int>(2 * frames);
  }

 private:
  std::vector<std::unique_ptr<MonoG722>> channels_;
};

class G722Encoder final : public AudioEncoder {
 public:
  G722Encoder(std::vector<std::unique_ptr<MonoG722>> channels, int payload_type)
      : channels_(std::move(channels)), payload_type_(payload_type) {}

  int SampleRateHz() const override { return kSampleRateHz; }
  // RFC 3551 keeps the G.722 RTP clock at 8000 although audio is sampled at 16000.
  int RtpTimestampRateHz() const override { return 8000; }
  size_t NumChannels() const override { return channels_.size(); }
  // Two 10 ms frames make the 320-sample packet.
  size_t Num10MsFramesInNextPacket() const override { return 2; }
  size_t Max10MsFramesInAPacket() const override { return 2; }
  // The target is 64 kbit/s per channel.
  int GetTargetBitrate() const override { return 64000 * static_cast<int>(channels_.size()); }
  void Reset() override {
    pending_.clear();
    for (auto& channel : channels_) channel = MonoG722::Create(true);
  }

 protected:
  EncodedInfo EncodeImpl(uint32_t rtp_timestamp, std::span<const int16_t> audio,
                         std::vector<uint8_t>* encoded) override {
    // A packet is stamped with the timestamp of the first chunk buffered for it.
    if (pending_.empty()) first_timestamp_ = rtp_timestamp;
    pending_.insert(pending_.end(), audio.begin(), audio.end());
    EncodedInfo info;
    info.payload_type = payload_type_;
    info.encoded_timestamp = first_timestamp_;
    // Until 320 samples per channel have gathered, info is returned with no bytes appended.
    if (pending_.size() < kSamplesPerPacket * channels_.size()) return info;

    const size_t count = channels_.size();
    std::vector<std::vector<uint8_t>> codes(count);
    std::vector<int16_t> mono(kSamplesPerPacket);
    for (size_t c = 0; c < count; ++c) {
      // Takes channel c from each of the first 320 interleaved frames.
      for (int i = 0; i < kSamplesPerPacket; ++i) mono[i] = pending_[i * count + c];
      // On failure the buffered audio is discarded and info is returned with no bytes.
      if (!channels_[c] || !channels_[c]->Encode(mono.data(), &codes[c])) {
        RTC_LOG(LS_ERROR) << "G.722 encoding failed";
        pending_.clear();
        return info;
      }
    }
    pending_.clear();
    if (count == 1) {
      encoded->insert(encoded->end(), codes[0].begin(), codes[0].end());
      return info;
    }
    // The mirror of the decoder's split: codes 0xAC and 0xBD become bytes 0xAB 0xCD.
    const size_t size = std::min(codes[0].size(), codes[1].size());
    for (size_t i = 0; i < size; ++i) {
      const uint8_t l = codes[0][i];
      const uint8_t r = codes[1][i];
      encoded->push_back(static_cast<uint8_t>((l & 0xF0) | (r >> 4)));
      encoded->push_back(static_cast<uint8_t>(((l & 0x0F) << 4) | (r & 0x0F)));
    }
    return info;
  }

 private:
  std::vector<std::unique_ptr<MonoG722>> channels_;
  const int payload_type_;
  std::vector<int16_t> pending_;
  uint32_t first_timestamp_ = 0;
};

// Returns empty when any instance fails, and also for num_channels 0; both Create functions then
// return nullptr.
std::vector<std::unique_ptr<MonoG722>> MakeChannels(size_t num_channels, bool encoder) {
  std::vector<std::unique_ptr<MonoG722>> channels;
  for (size_t i = 0; i < num_channels; ++i) {
    auto channel = MonoG722::Create(encoder);
    if (!channel) {
      RTC_LOG(LS_ERROR) << "FFmpeg has no G.722 " << (encoder ? "encoder" : "decoder");
      return {};
    }
    channels.push_back(std::move(channel));
  }
  return channels;
}

}  // namespace

std::unique_ptr<AudioDecoder> CreateG722Decoder(size_t num_channels) {
  auto channels = MakeChannels(num_channels, false);
  if (channels.empty()) return nullptr;
  return std::make_unique<G722Decoder>(std::move(channels));
}

std::unique_ptr<AudioEncoder> CreateG722Encoder(size_t num_channels, int payload_type) {
  auto channels = MakeChannels(num_channels, true);
  if (channels.empty()) return nullptr;
  return std::make_unique<G722Encoder>(std::move(channels), payload_type);
}

}  // namespace webrtc::internal
