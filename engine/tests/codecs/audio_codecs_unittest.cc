/*
 * Checks the built-in audio decoder and encoder factories and PushResampler against synthetic sine
 * tones. Tone builds interleaved 16-bit PCM with the same value on every channel. Magnitude
 * measures how strong one frequency is in a mono signal. The round-trip and resampler tests feed
 * 10 ms blocks in order, keep only the first channel of the output, and run Magnitude on the
 * second half, after the start-up transient. The remaining tests use tables or fixed values to
 * check which SDP formats are accepted, how output is counted and how bad settings or buffers are
 * refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "common_audio/resampler/push_resampler.h"

namespace webrtc {
namespace {

// first_frame sets where the sine's phase starts, so consecutive blocks join without a jump. For
// example, at 8000 Hz with first_frame 80, the first sample is at t = 0.01 s. The result holds
// frames * channels samples, frame-interleaved.
std::vector<int16_t> Tone(int rate_hz, size_t channels, size_t frames, double frequency,
                          size_t first_frame = 0) {
  std::vector<int16_t> samples(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(first_frame + i) / rate_hz;
    // An amplitude of 8000 stays well inside the int16 range, so the cast cannot overflow and
    // round-trip levels can be compared with 8000.
    const auto value = static_cast<int16_t>(8000.0 * std::sin(2.0 * std::numbers::pi * frequency * t));
    for (size_t c = 0; c < channels; ++c) samples[i * channels + c] = value;
  }
  return samples;
}

// Strength of one frequency in a mono signal (a single DFT bin), relative to full scale.
double Magnitude(const std::vector<int16_t>& samples, int rate_hz, double frequency) {
  // Correlates the signal with a cosine and a sine at the probe frequency, which gives one DFT bin
  // even when the frequency is not an exact bin.
  double re = 0.0, im = 0.0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate_hz;
    re += samples[i] * std::cos(phase);
    im += samples[i] * std::sin(phase);
  }
  // Scaling by 2/N turns the bin into an amplitude, so a pure Tone of 8000 over whole periods
  // gives about 8000.
  return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(samples.size());
}

// decoded_channels is only checked when supported is true. Rejected rows carry 0.
struct AcceptanceCase {
  SdpAudioFormat format;
  bool supported;
  size_t decoded_channels;
};

// The table shows that codec names match in any case, that opus needs 48000/2, and that its
// "stereo" parameter must be "1" (two decoded channels) or "0" or absent (one channel); any other
// value is rejected.
TEST(BuiltinAudioDecoderFactoryTest, AcceptsTheLibraryFormats) {
  const std::vector<AcceptanceCase> cases = {
      {SdpAudioFormat("opus", 48000, 2), true, 1},
      {SdpAudioFormat("OPUS", 48000, 2, {{"stereo", "1"}}), true, 2},
      {SdpAudioFormat("opus", 48000, 2, {{"stereo", "0"}}), true, 1},
      {SdpAudioFormat("opus", 48000, 2, {{"stereo", "yes"}}), false, 0},
      {SdpAudioFormat("opus", 48000, 1), false, 0},  // "opus/48000" without channels
      {SdpAudioFormat("opus", 16000, 2), false, 0},
      {SdpAudioFormat("PCMU", 8000, 1), true, 1},
      {SdpAudioFormat("pcma", 8000, 2), true, 2},
      {SdpAudioFormat("PCMU", 16000, 1), false, 0},
      {SdpAudioFormat("PCMA", 8000, 0), false, 0},
      {SdpAudioFormat("G722", 8000, 1), true, 1},
      {SdpAudioFormat("G722", 8000, 2), true, 2},
      {SdpAudioFormat("G722", 16000, 1), false, 0},
      {SdpAudioFormat("G722", 8000, 3), false, 0},
      {SdpAudioFormat("L16", 44100, 2), true, 2},
      {SdpAudioFormat("L16", 4000, 1), false, 0},
      {SdpAudioFormat("L16", 16000, 2), true, 2},
      {SdpAudioFormat("L16", 48000, 25), false, 0},
      {SdpAudioFormat("MPEG4-GENERIC", 48000, 2), true, 2},
      {SdpAudioFormat("ILBC", 8000, 1), false, 0},
  };
  const auto factory = CreateBuiltinAudioDecoderFactory();
  for (const AcceptanceCase& c : cases) {
    // The support query and the decoder creation must agree on each format, so the two cannot
    // drift apart.
    EXPECT_EQ(factory->IsSupportedDecoder(c.format), c.supported) << c.format.ToString();
    const auto decoder = factory->MakeAudioDecoder(c.format, std::nullopt);
    EXPECT_EQ(decoder != nullptr, c.supported) << c.format.ToString();
    if (decoder) {
      EXPECT_EQ(decoder->Channels(), c.decoded_channels) << c.format.ToString();
    }
  }
  // The order of supported decoders matters here: opus must be listed first.
  EXPECT_EQ(factory->GetSupportedDecoders().front().format.name, "opus");
}

// PCMU decodes one byte to one sample, so the 160-byte payload needs 160 * 2 = 320 output bytes. A
// limit of 319 must be refused with -1 rather than truncated, and a limit of exactly 320 succeeds.
TEST(AudioDecoderTest, RefusesOutputThatWouldNotFit) {
  const auto decoder =
      CreateBuiltinAudioDecoderFactory()->MakeAudioDecoder(SdpAudioFormat("PCMU", 8000, 1),
                                                           std::nullopt);
  ASSERT_TRUE(decoder);
  const std::vector<uint8_t> payload(160, 0xFF);
  std::vector<int16_t> out(160);
  AudioDecoder::SpeechType type;
  EXPECT_EQ(decoder->PacketDuration(payload.data(), payload.size()), 160);
  EXPECT_EQ(decoder->Decode(payload.data(), payload.size(), 8000, 319, out.data(), &type), -1);
  EXPECT_EQ(decoder->Decode(payload.data(), payload.size(), 8000, 320, out.data(), &type), 160);
  // The 0xFF mu-law byte is expected to decode to silence.
  EXPECT_EQ(out[0], 0);
}

// pcm_rate_hz and channels are what the encoder reports, which can differ from the SDP values.
// G722 is 8000 in SDP but 16000 in PCM, and opus without stereo=1 is mono. packet_bytes_min is a
// lower bound for each 20 ms packet.
struct RoundTripCase {
  SdpAudioFormat format;
  int pcm_rate_hz;
  size_t channels;
  size_t packet_bytes_min;
};

// Lets gtest print a case as name/clock/channels in failure messages.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << c.format.name << "/" << c.format.clockrate_hz << "/" << c.format.num_channels;
}

class AudioCodecRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// 400 ms of a 1 kHz tone through encoder and decoder: the tone must survive.
TEST_P(AudioCodecRoundTripTest, ToneSurvivesEncodeAndDecode) {
  const RoundTripCase& c = GetParam();
  // Payload type 111 is arbitrary, and the encoder must echo it in every EncodedInfo.
  const auto encoder = CreateBuiltinAudioEncoderFactory()->MakeAudioEncoder(111, c.format, std::nullopt);
  const auto decoder = CreateBuiltinAudioDecoderFactory()->MakeAudioDecoder(c.format, std::nullopt);
  ASSERT_TRUE(encoder && decoder);
  ASSERT_EQ(encoder->SampleRateHz(), c.pcm_rate_hz);
  ASSERT_EQ(encoder->NumChannels(), c.channels);

  // One 10 ms block, for example 480 frames at 48 kHz or 160 frames at 16 kHz.
  const size_t block_frames = static_cast<size_t>(c.pcm_rate_hz / 100);
  std::vector<int16_t> decoded_left;
  size_t packets = 0;
  // 40 blocks make 400 ms of input.
  for (size_t block = 0; block < 40; ++block) {
    const std::vector<int16_t> pcm =
        Tone(c.pcm_rate_hz, c.channels, block_frames, 1000.0, block * block_frames);
    std::vector<uint8_t> packet;
    const AudioEncoder::EncodedInfo info =
        encoder->Encode(static_cast<uint32_t>(block * block_frames), pcm, &packet);
    EXPECT_EQ(info.encoded_bytes, packet.size());
    // An empty packet means the encoder is still collecting blocks. With 20 ms packets, every
    // second call produces output.
    if (packet.empty()) continue;
    ++packets;
    EXPECT_EQ(info.payload_type, 111);
    // For example, L16 at 16 kHz stereo gives 320 frames * 2 channels * 2 bytes = 1280 bytes per
    // packet, and PCMU gives 160 bytes.
    EXPECT_GE(packet.size(), c.packet_bytes_min);
    // 5760 frames is 120 ms at 48 kHz, and doubling it makes room for two channels. The size is
    // passed in bytes below.
    std::vector<int16_t> out(5760 * 2);
    AudioDecoder::SpeechType type;
    const int samples = decoder->Decode(packet.data(), packet.size(), c.pcm_rate_hz,
                                        out.size() * sizeof(int16_t), out.data(), &type);
    ASSERT_GT(samples, 0);
    // Steps over the interleaved samples so that only the first channel is kept.
    for (int i = 0; i < samples; i += static_cast<int>(decoder->Channels())) {
      decoded_left.push_back(out[i]);
    }
  }
  EXPECT_EQ(packets, 20u);  // 20 ms packets
  // 20 packets of 20 ms must decode to exactly the 400 ms that went in, with nothing lost or
  // added.
  ASSERT_EQ(decoded_left.size(), 40 * block_frames);
  // Skip the codec's start-up delay, then look for the tone.
  const std::vector<int16_t> steady(decoded_left.begin() + decoded_left.size() / 2, decoded_left.end());
  EXPECT_GT(Magnitude(steady, c.pcm_rate_hz, 1000.0), 4000.0);
  // 1700 Hz is a probe away from the tone, so a high value there means distortion or noise.
  EXPECT_LT(Magnitude(steady, c.pcm_rate_hz, 1700.0), 800.0);
}

INSTANTIATE_TEST_SUITE_P(
    BuiltinCodecs, AudioCodecRoundTripTest,
    ::testing::Values(
        RoundTripCase{SdpAudioFormat("opus", 48000, 2, {{"stereo", "1"}, {"useinbandfec", "1"}}),
                      48000, 2, 10},
        RoundTripCase{SdpAudioFormat("opus", 48000, 2), 48000, 1, 10},
        RoundTripCase{SdpAudioFormat("PCMU", 8000, 1), 8000, 1, 160},
        RoundTripCase{SdpAudioFormat("PCMA", 8000, 1), 8000, 1, 160},
        RoundTripCase{SdpAudioFormat("G722", 8000, 1), 16000, 1, 160},
        RoundTripCase{SdpAudioFormat("G722", 8000, 2), 16000, 2, 320},
        RoundTripCase{SdpAudioFormat("L16", 16000, 2), 16000, 2, 1280}));

// A ptime of 40 makes the encoder group four 10 ms blocks into each packet. A 479-sample block is
// one short of 10 ms at 48 kHz mono and must produce nothing. Because the packet still appears at
// the fourth full block, the short block was not buffered. The packet's timestamp is that of its
// first block, and the decoder reports 4 * 480 = 1920 samples.
TEST(OpusEncoderTest, HonoursPtimeAndRefusesWrongBlockSizes) {
  const auto encoder = CreateBuiltinAudioEncoderFactory()->MakeAudioEncoder(
      96, SdpAudioFormat("opus", 48000, 2, {{"ptime", "40"}}), std::nullopt);
  ASSERT_TRUE(encoder);
  EXPECT_EQ(encoder->Num10MsFramesInNextPacket(), 4u);
  std::vector<uint8_t> packet;
  const std::vector<int16_t> too_short(479);
  EXPECT_EQ(encoder->Encode(0, too_short, &packet).encoded_bytes, 0u);
  const std::vector<int16_t> block = Tone(48000, 1, 480, 440.0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(encoder->Encode(480u * i, block, &packet).encoded_bytes, 0u);
  const AudioEncoder::EncodedInfo info = encoder->Encode(1440, block, &packet);
  EXPECT_GT(info.encoded_bytes, 0u);
  EXPECT_EQ(info.encoded_timestamp, 0u);  // the packet's first block
  const auto decoder = CreateBuiltinAudioDecoderFactory()->MakeAudioDecoder(
      SdpAudioFormat("opus", 48000, 2), std::nullopt);
  EXPECT_EQ(decoder->PacketDuration(packet.data(), packet.size()), 1920);
}

struct ResampleCase {
  int src_rate;
  int dst_rate;
  size_t channels;
};

void PrintTo(const ResampleCase& c, std::ostream* os) {
  *os << c.src_rate << "->" << c.dst_rate << "x" << c.channels;
}

class PushResamplerTest : public ::testing::TestWithParam<ResampleCase> {};

// Every call gives the output that the input so far covers: floor(in * dst / src) frames in
// all, so 10 ms blocks at rates that divide by 100 stay 10 ms blocks.
TEST_P(PushResamplerTest, BlocksKeepTheirDurationAndTheTone) {
  const ResampleCase& c = GetParam();
  PushResampler<int16_t> resampler;
  ASSERT_EQ(resampler.InitializeIfNeeded(c.src_rate, c.dst_rate, c.channels), 0);
  const size_t src_frames = static_cast<size_t>(c.src_rate / 100);
  std::vector<int16_t> mono_out;
  // One frame beyond 10 ms covers rates that do not divide by 100. At 22050 Hz a block is 220
  // frames, which yields 478 output frames and then 479 (cumulative 957).
  std::vector<int16_t> out(static_cast<size_t>(c.dst_rate / 100 + 1) * c.channels);
  size_t total_in = 0;
  size_t total_out = 0;
  for (size_t block = 0; block < 50; ++block) {
    const std::vector<int16_t> in = Tone(c.src_rate, c.channels, src_frames, 600.0, total_in);
    total_in += src_frames;
    // Using cumulative floors keeps rounding from drifting. The per-call count is whatever the
    // running total has newly reached.
    const size_t expected_frames = total_in * c.dst_rate / c.src_rate - total_out;
    if (c.src_rate % 100 == 0 && c.dst_rate % 100 == 0) {
      ASSERT_EQ(expected_frames, static_cast<size_t>(c.dst_rate / 100));
    }
    // The return value counts samples across all channels, not frames.
    ASSERT_EQ(resampler.Resample(in.data(), in.size(), out.data(), out.size()),
              static_cast<int>(expected_frames * c.channels));
    total_out += expected_frames;
    for (size_t i = 0; i < expected_frames; ++i) mono_out.push_back(out[i * c.channels]);
  }
  const std::vector<int16_t> steady(mono_out.begin() + mono_out.size() / 2, mono_out.end());
  // The 600 Hz tone must keep its 8000 amplitude within 400, and the 1300 Hz probe checks for
  // images or distortion.
  EXPECT_NEAR(Magnitude(steady, c.dst_rate, 600.0), 8000.0, 400.0);
  EXPECT_LT(Magnitude(steady, c.dst_rate, 1300.0), 100.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, PushResamplerTest,
                         ::testing::Values(ResampleCase{48000, 48000, 2},
                                           ResampleCase{8000, 48000, 1},
                                           ResampleCase{44100, 48000, 2},
                                           ResampleCase{22050, 48000, 1},
                                           ResampleCase{48000, 16000, 2}));

// Resampling before initialisation fails, and so does a zero rate or zero channels. Going from 16
// kHz to 48 kHz, 160 input frames need 480 output samples, so a 479-sample buffer is refused.
TEST(PushResamplerTest, RefusesBadSettingsAndSmallOutput) {
  PushResampler<int16_t> resampler;
  int16_t sample = 0;
  EXPECT_EQ(resampler.Resample(&sample, 1, &sample, 1), -1);  // not initialised
  EXPECT_EQ(resampler.InitializeIfNeeded(0, 48000, 1), -1);
  EXPECT_EQ(resampler.InitializeIfNeeded(48000, 48000, 0), -1);
  ASSERT_EQ(resampler.InitializeIfNeeded(16000, 48000, 1), 0);
  std::vector<int16_t> in(160), out(479);
  EXPECT_EQ(resampler.Resample(in.data(), in.size(), out.data(), out.size()), -1);
}

}  // namespace
}  // namespace webrtc
