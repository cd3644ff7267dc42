// AAC configuration parsing and decoding through the built-in audio decoder factory.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <numbers>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "codecs/audio/aac_config.h"

namespace webrtc {
namespace {

using internal::AacConfig;

// One AudioSpecificConfig and the parse it should give. When parses is false the other fields are
// not read.
struct ConfigCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool parses;
  int rate_hz;
  size_t channels;
  int frame_length;
};

TEST(AacConfigTest, ParsesAudioSpecificConfigs) {
  // Each case name says what its bytes hold. The HE-AAC rows expect the output rate and channels,
  // which differ from the core's. The failing rows cover channel configuration 0 without a PCE, a
  // reserved rate index, an escaped rate of 0, object types 0 and CELP, truncated input and empty
  // input.
  const std::vector<ConfigCase> cases = {
      {"LC 48k stereo", {0x11, 0x90}, true, 48000, 2, 1024},
      {"LC 44.1k mono", {0x12, 0x08}, true, 44100, 1, 1024},
      {"LC 960-sample frames", {0x11, 0x94}, true, 48000, 2, 960},
      {"LC escaped rate 22050", {0x17, 0x80, 0x2B, 0x11, 0x10}, true, 22050, 2, 1024},
      {"HE-AAC explicit SBR 24k core, 48k out", {0x2B, 0x09, 0x88, 0x00}, true, 48000, 1, 1024},
      {"HE-AACv2 explicit PS: mono core, stereo out", {0xEB, 0x8A, 0x08, 0x00}, true, 44100, 2, 1024},
      {"LC with SBR sync extension", {0x13, 0x10, 0x56, 0xE5, 0x98}, true, 48000, 2, 1024},
      {"channel configuration 7 is 8 channels", {0x11, 0xB8}, true, 48000, 8, 1024},
      {"channel configuration 0 needs a PCE", {0x11, 0x80}, false, 0, 0, 0},
      {"reserved rate index 13", {0x16, 0x90}, false, 0, 0, 0},
      {"escaped rate of 0", {0x17, 0x80, 0x00, 0x00, 0x10}, false, 0, 0, 0},
      {"object type 0", {0x01, 0x90}, false, 0, 0, 0},
      {"CELP is not AAC", {0x41, 0x90}, false, 0, 0, 0},
      {"cut short", {0x11}, false, 0, 0, 0},
      {"empty", {}, false, 0, 0, 0},
  };
  for (const ConfigCase& c : cases) {
    const std::optional<AacConfig> config = internal::ParseAudioSpecificConfig(c.bytes);
    ASSERT_EQ(config.has_value(), c.parses) << c.name;
    if (!config) continue;
    EXPECT_EQ(config->sample_rate_hz, c.rate_hz) << c.name;
    EXPECT_EQ(config->channels, c.channels) << c.name;
    EXPECT_EQ(config->frame_length, c.frame_length) << c.name;
    // bit_length is how many bits the parser consumed, so it can never pass the input's size in
    // bits.
    EXPECT_LE(config->bit_length, c.bytes.size() * 8) << c.name;
  }
}

TEST(AacConfigTest, BuiltConfigsSayTheirRateAndChannels) {
  // Building for 48000/2 gives exactly the bytes of the first parse case. The loop then
  // round-trips every rate, including 12345 and 192000, with 1, 2, 3, 6 and 8 channels. Each must
  // parse back as object type 2 with the same rate and channels.
  EXPECT_EQ(internal::BuildAudioSpecificConfig(48000, 2), (std::vector<uint8_t>{0x11, 0x90}));
  EXPECT_EQ(internal::BuildAudioSpecificConfig(8000, 1), (std::vector<uint8_t>{0x15, 0x88}));
  for (const int rate : {7350, 8000, 11025, 16000, 22050, 44100, 48000, 96000, 12345, 192000}) {
    for (const size_t channels : {1u, 2u, 3u, 6u, 8u}) {
      const auto bytes = internal::BuildAudioSpecificConfig(rate, channels);
      const auto config = internal::ParseAudioSpecificConfig(bytes);
      ASSERT_TRUE(config) << rate << "/" << channels;
      EXPECT_EQ(config->object_type, 2);
      EXPECT_EQ(config->sample_rate_hz, rate);
      EXPECT_EQ(config->channels, channels);
    }
  }
  // Each of these builds an empty vector: 0, 7 or 9 channels, and rates of 0, a negative value and
  // 1 << 24 = 16777216. Seven channels is refused even though eight is accepted.
  for (const auto& [rate, channels] : std::vector<std::pair<int, size_t>>{
           {48000, 0}, {48000, 7}, {48000, 9}, {0, 2}, {-8000, 2}, {1 << 24, 2}}) {
    EXPECT_TRUE(internal::BuildAudioSpecificConfig(rate, channels).empty()) << rate << "/" << channels;
  }
}

TEST(AacConfigTest, ReadsHexadecimalConfigs) {
  // Hex digits may be upper or lower case. An empty string gives an engaged, empty vector, which
  // is different from the nullopt returned for odd length, spaces, non-hex characters, a "0x"
  // prefix or a sign.
  EXPECT_EQ(internal::HexToBytes("1190"), (std::vector<uint8_t>{0x11, 0x90}));
  EXPECT_EQ(internal::HexToBytes("fC0a"), (std::vector<uint8_t>{0xFC, 0x0A}));
  EXPECT_EQ(internal::HexToBytes(""), std::vector<uint8_t>{});
  for (const char* bad : {"119", "11 90", "11g0", "0x1190", "-1"}) {
    EXPECT_FALSE(internal::HexToBytes(bad)) << bad;
  }
}

TEST(AacConfigTest, ParsesStreamMuxConfigs) {
  // audioMuxVersion 0, one subframe, one program and layer, LC 48k stereo, frameLengthType 0.
  const auto latm = internal::ParseStreamMuxConfig(*internal::HexToBytes("400023203FC0"));
  ASSERT_TRUE(latm);
  // The parser hands back the AudioSpecificConfig bytes it found inside and also parses them into
  // aac.
  EXPECT_EQ(latm->audio_specific_config, (std::vector<uint8_t>{0x11, 0x90}));
  EXPECT_EQ(latm->aac.sample_rate_hz, 48000);
  EXPECT_EQ(latm->aac.channels, 2u);
  EXPECT_EQ(latm->subframes, 1);
  // An encoder's config with the explicit "no SBR" extension inside (and cut after
  // frameLengthType).
  const auto extended = internal::ParseStreamMuxConfig(*internal::HexToBytes("40002410adca00"));
  ASSERT_TRUE(extended);
  EXPECT_EQ(extended->aac.sample_rate_hz, 44100);
  EXPECT_EQ(extended->aac.channels, 1u);
  // The inner config taken out of the extended form must parse on its own as well.
  ASSERT_TRUE(internal::ParseAudioSpecificConfig(extended->audio_specific_config));
  // Two subframes per element.
  const auto two = internal::ParseStreamMuxConfig(*internal::HexToBytes("410023203FC0"));
  ASSERT_TRUE(two);
  // This input differs from the first one only in its leading byte, and it yields two subframes.
  EXPECT_EQ(two->subframes, 2);
  // Every string here is valid hex, so dereferencing HexToBytes always has a value, and only
  // ParseStreamMuxConfig can refuse.
  for (const char* bad : {"",            // nothing
                          "000023203FC0",  // allStreamsSameTimeFraming 0
                          "401023203FC0",  // two programs
                          "400023207FC0",  // frameLengthType 1
                          "C00023203FC0",  // audioMuxVersionA 1
                          "4000"}) {       // cut inside the AudioSpecificConfig
    EXPECT_FALSE(internal::ParseStreamMuxConfig(*internal::HexToBytes(bad))) << bad;
  }
}

TEST(AacConfigTest, SplitsLatmElements) {
  std::vector<uint8_t> element = {3, 'a', 'b', 'c'};
  // Each unit is preceded by its length, given as a run of bytes: every 255 adds 255 and
  // continues, and the first byte below 255 adds itself and ends the run. Here 3 is followed by
  // "abc".
  auto units = internal::SplitLatmAudioMuxElement(element, 1);
  ASSERT_TRUE(units);
  ASSERT_EQ(units->size(), 1u);
  EXPECT_EQ(std::string(units->at(0).begin(), units->at(0).end()), "abc");

  std::vector<uint8_t> long_unit = {255, 45};
  // A length of 255 + 45 = 300, followed by 300 bytes of 7.
  long_unit.resize(2 + 300, 7);
  units = internal::SplitLatmAudioMuxElement(long_unit, 1);
  ASSERT_TRUE(units);
  EXPECT_EQ(units->at(0).size(), 300u);

  // Units of 1 and 2 bytes. The trailing 0xEE is left over and is not an error.
  const std::vector<uint8_t> two = {1, 'x', 2, 'y', 'z', 0xEE};  // other data after the units
  units = internal::SplitLatmAudioMuxElement(two, 2);
  ASSERT_TRUE(units);
  EXPECT_EQ(units->at(1).size(), 2u);

  // Refused cases: a length of 4 with one byte after it, a run of 255s with no closing byte, two
  // units asked for when only one is there, and empty input.
  EXPECT_FALSE(internal::SplitLatmAudioMuxElement(std::vector<uint8_t>{4, 'a'}, 1));
  EXPECT_FALSE(internal::SplitLatmAudioMuxElement(std::vector<uint8_t>{255, 255}, 1));
  EXPECT_FALSE(internal::SplitLatmAudioMuxElement(std::vector<uint8_t>{1, 'a'}, 2));
  EXPECT_FALSE(internal::SplitLatmAudioMuxElement(std::vector<uint8_t>{}, 1));
}

TEST(AacDecoderFactoryTest, AcceptsAacFormats) {
  struct Case {
    SdpAudioFormat format;
    bool supported;
    int rate_hz;
    size_t channels;
  };
  // A config parameter overrides the rtpmap rate and channels. Without one, a config is built from
  // the rtpmap, so 9 channels fails because the build fails. The other refusals are a config too
  // short to parse, non-hex text, a CELP mode and streamtype 4. LATM needs both cpresent 0 and a
  // config.
  const std::vector<Case> cases = {
      {SdpAudioFormat("mpeg4-generic", 48000, 2, {{"config", "1190"}, {"mode", "AAC-hbr"}}), true, 48000, 2},
      // The config wins over the rtpmap rate and channels (Matroska tracks are offered as 8000/1).
      {SdpAudioFormat("aac", 8000, 1, {{"config", "1190"}}), true, 48000, 2},
      {SdpAudioFormat("MPEG4-GENERIC", 44100, 1), true, 44100, 1},  // no config: built
      {SdpAudioFormat("mpeg4-generic", 48000, 9), false, 0, 0},
      {SdpAudioFormat("mpeg4-generic", 48000, 2, {{"config", "11"}}), false, 0, 0},
      {SdpAudioFormat("mpeg4-generic", 48000, 2, {{"config", "zz"}}), false, 0, 0},
      {SdpAudioFormat("mpeg4-generic", 48000, 2, {{"mode", "CELP-cbr"}}), false, 0, 0},
      {SdpAudioFormat("mpeg4-generic", 48000, 2, {{"streamtype", "4"}}), false, 0, 0},
      {SdpAudioFormat("MP4A-LATM", 48000, 2, {{"cpresent", "0"}, {"config", "400023203FC0"}}), true, 48000, 2},
      {SdpAudioFormat("MP4A-LATM", 48000, 2, {{"config", "400023203FC0"}}), false, 0, 0},  // cpresent 1
      {SdpAudioFormat("MP4A-LATM", 48000, 2, {{"cpresent", "0"}}), false, 0, 0},
  };
  const auto factory = CreateBuiltinAudioDecoderFactory();
  for (const Case& c : cases) {
    // IsSupportedDecoder and MakeAudioDecoder must agree on every case.
    EXPECT_EQ(factory->IsSupportedDecoder(c.format), c.supported) << c.format.ToString();
    const auto decoder = factory->MakeAudioDecoder(c.format, std::nullopt);
    ASSERT_EQ(decoder != nullptr, c.supported) << c.format.ToString();
    if (!decoder) continue;
    EXPECT_EQ(decoder->SampleRateHz(), c.rate_hz) << c.format.ToString();
    EXPECT_EQ(decoder->Channels(), c.channels) << c.format.ToString();
  }
}

struct CodecContextDeleter {
  // avcodec_free_context takes a pointer to the pointer, so the deleter passes the address of its
  // copy.
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};

// Access units of a 1 kHz tone from FFmpeg's AAC-LC encoder, and its AudioSpecificConfig.
struct EncodedTone {
  std::vector<uint8_t> config;
  std::vector<std::vector<uint8_t>> units;
};

// Returns an empty tone when FFmpeg has no AAC encoder or the encoder will not open, so the
// caller's ASSERTs fail rather than the test crashing.
EncodedTone EncodeTone(int rate_hz, int channels, int frames) {
  EncodedTone tone;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) return tone;
  std::unique_ptr<AVCodecContext, CodecContextDeleter> context(avcodec_alloc_context3(codec));
  context->sample_rate = rate_hz;
  context->sample_fmt = AV_SAMPLE_FMT_FLTP;
  context->bit_rate = 128000;
  // With the global header flag the encoder puts the AudioSpecificConfig in extradata, which
  // becomes tone.config.
  context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_channel_layout_default(&context->ch_layout, channels);
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return tone;
  tone.config.assign(context->extradata, context->extradata + context->extradata_size);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  // The loop runs frames + 1 times. The last pass sends nullptr to drain the packets the encoder
  // is still holding back.
  for (int f = 0; f <= frames; ++f) {
    int sent;
    if (f < frames) {
      // frame_size comes from the opened encoder, and av_frame_get_buffer allocates planar float
      // planes of that length.
      frame->nb_samples = context->frame_size;
      frame->format = AV_SAMPLE_FMT_FLTP;
      frame->sample_rate = rate_hz;
      av_channel_layout_default(&frame->ch_layout, channels);
      av_frame_get_buffer(frame, 0);
      for (int c = 0; c < channels; ++c) {
        auto* samples = reinterpret_cast<float*>(frame->data[c]);
        for (int i = 0; i < frame->nb_samples; ++i) {
          // t counts samples from the start of the tone, not of the frame, so the sine carries on
          // smoothly across frames. Its amplitude is 0.3 of full scale.
          const double t = static_cast<double>(f * frame->nb_samples + i) / rate_hz;
          samples[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 1000.0 * t));
        }
      }
      sent = avcodec_send_frame(context.get(), frame);
      // Unreferencing releases the planes, so the next pass allocates fresh ones.
      av_frame_unref(frame);
    } else {
      sent = avcodec_send_frame(context.get(), nullptr);
    }
    // A send error stops encoding, and the units collected so far are kept.
    if (sent < 0) break;
    // Drain every packet that is ready. Any non-zero return, such as EAGAIN or end of stream,
    // moves on.
    while (avcodec_receive_packet(context.get(), packet) == 0) {
      tone.units.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  return tone;
}

double Magnitude(const std::vector<int16_t>& samples, int rate_hz, double frequency) {
  double re = 0.0, im = 0.0;
  for (size_t i = 0; i < samples.size(); ++i) {
    // A single DFT bin at frequency. 2 * |sum| / N is the amplitude of a sinusoid that fits the
    // window in whole cycles.
    const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate_hz;
    re += samples[i] * std::cos(phase);
    im += samples[i] * std::sin(phase);
  }
  return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(samples.size());
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char digits[3];
  for (const uint8_t byte : bytes) {
    // Three bytes hold the two upper-case digits plus the terminator.
    std::snprintf(digits, sizeof digits, "%02X", byte);
    out += digits;
  }
  return out;
}

// Decodes every payload; returns the first channel of what came out.
std::vector<int16_t> DecodeAll(AudioDecoder& decoder, const std::vector<std::vector<uint8_t>>& payloads) {
  std::vector<int16_t> left;
  for (const auto& payload : payloads) {
    // PacketDuration is in samples per channel. The output holds duration * channels interleaved
    // samples.
    const int duration = decoder.PacketDuration(payload.data(), payload.size());
    std::vector<int16_t> out(static_cast<size_t>(duration) * decoder.Channels());
    AudioDecoder::SpeechType type;
    const int samples = decoder.Decode(payload.data(), payload.size(), decoder.SampleRateHz(),
                                       out.size() * sizeof(int16_t), out.data(), &type);
    EXPECT_GE(samples, 0);
    // Decode returns the interleaved total, so stepping by the channel count keeps only channel 0.
    for (int i = 0; i < samples; i += static_cast<int>(decoder.Channels())) left.push_back(out[i]);
  }
  return left;
}

TEST(AacDecoderTest, ToneSurvivesAccessUnitsAndLatm) {
  const EncodedTone tone = EncodeTone(48000, 2, 40);
  // LC 48k stereo, with an explicit "no SBR" sync extension after it.
  ASSERT_EQ(Hex(tone.config).substr(0, 4), "1190");
  // 40 input frames go in, and at least 30 units must come out.
  ASSERT_GT(tone.units.size(), 30u);
  const auto factory = CreateBuiltinAudioDecoderFactory();

  const auto generic = factory->MakeAudioDecoder(
      SdpAudioFormat("mpeg4-generic", 48000, 2, {{"config", Hex(tone.config)}}), std::nullopt);
  ASSERT_TRUE(generic);
  std::vector<int16_t> left = DecodeAll(*generic, tone.units);
  // At least 30 units of 1024 samples each must decode.
  EXPECT_GE(left.size(), 30u * 1024u);
  // This window holds 6144 samples and skips the start-up and the final 2048 flushed samples. At
  // 48 kHz that is 128 ms, exactly 128 cycles of 1 kHz.
  std::vector<int16_t> steady(left.end() - 8192, left.end() - 2048);
  // A full-strength tone would measure about 0.3 * 32767 = 9830, so the 1 kHz bin must be well
  // above 4000 and an off-tone bin at 1700 Hz well below 800.
  EXPECT_GT(Magnitude(steady, 48000, 1000.0), 4000.0);
  EXPECT_LT(Magnitude(steady, 48000, 1700.0), 800.0);

  // The same units as LATM elements: a length byte run, then the unit.
  std::vector<std::vector<uint8_t>> elements;
  for (const auto& unit : tone.units) {
    std::vector<uint8_t> element;
    size_t length = unit.size();
    // A 300-byte unit gets the prefix 255, 45.
    for (; length >= 255; length -= 255) element.push_back(255);
    element.push_back(static_cast<uint8_t>(length));
    element.insert(element.end(), unit.begin(), unit.end());
    elements.push_back(element);
  }
  const auto latm = factory->MakeAudioDecoder(
      SdpAudioFormat("MP4A-LATM", 48000, 2, {{"cpresent", "0"}, {"config", "400023203FC0"}}),
      std::nullopt);
  ASSERT_TRUE(latm);
  // Decoding through the LATM path must give exactly the samples of the mpeg4-generic path.
  EXPECT_EQ(DecodeAll(*latm, elements), left);
}

TEST(AacDecoderTest, GarbageIsRefusedWithoutHarm) {
  const auto decoder = CreateBuiltinAudioDecoderFactory()->MakeAudioDecoder(
      SdpAudioFormat("mpeg4-generic", 48000, 2, {{"config", "1190"}}), std::nullopt);
  ASSERT_TRUE(decoder);
  std::vector<uint8_t> garbage(700);
  // A byte pattern that is not valid AAC.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 131 + 7);
  // The output room is sized from whatever PacketDuration reports for the garbage, for 2 channels.
  std::vector<int16_t> out(static_cast<size_t>(decoder->PacketDuration(garbage.data(), garbage.size())) * 2);
  AudioDecoder::SpeechType type;
  // Sizes 0, 1, 7 and 700. Decode may fail on each, but it must never report more samples than the
  // room it was given.
  for (size_t size : {size_t{0}, size_t{1}, size_t{7}, garbage.size()}) {
    const int samples = decoder->Decode(garbage.data(), size, 48000, out.size() * sizeof(int16_t),
                                        out.data(), &type);
    EXPECT_LE(samples, static_cast<int>(out.size()));
  }
  // Too small an area is refused before decoding.
  EXPECT_EQ(decoder->Decode(garbage.data(), garbage.size(), 48000, 100, out.data(), &type), -1);
}

}  // namespace
}  // namespace webrtc
