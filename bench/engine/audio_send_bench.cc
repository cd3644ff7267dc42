// The audio of one source sent to N viewers: one resampler and Opus encoder
// for the source, each viewer an output that gets the shared packet (the
// shared transport's sink: a reference and an RTP timestamp). With N = 1 the
// figure is also what each viewer cost when every viewer had an encoder of
// its own.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "pc/send/audio_send_stream.h"

namespace {

using webrtc::internal::AudioSendStream;
using webrtc::internal::SharedRtpPayloads;

// 10 ms blocks of a 48 kHz stereo tone with some noise in it, as a camera's
// decoded audio comes.
std::vector<std::vector<int16_t>> ToneBlocks(int count) {
  std::vector<std::vector<int16_t>> blocks(count);
  uint32_t noise = 12345;
  for (int n = 0; n < count; ++n) {
    blocks[n].resize(480 * 2);
    for (size_t i = 0; i < 480; ++i) {
      noise = noise * 1103515245 + 12345;
      const double t = static_cast<double>(n * 480 + i) / 48000.0;
      const auto sample = static_cast<int16_t>(
          6000 * std::sin(2 * M_PI * 440 * t) + (noise >> 22) - 512);
      blocks[n][2 * i] = sample;
      blocks[n][2 * i + 1] = static_cast<int16_t>(sample / 2);
    }
  }
  return blocks;
}

void BM_AudioToViewers(benchmark::State& state) {
  const int viewers = static_cast<int>(state.range(0));
  const std::vector<std::vector<int16_t>> blocks = ToneBlocks(100);  // 1 s
  AudioSendStream stream;
  size_t packets = 0;
  for (int i = 0; i < viewers; ++i) {
    stream.AddOutput(
        [&packets](SharedRtpPayloads packet, uint32_t rtp_timestamp) {
          benchmark::DoNotOptimize(packet);
          benchmark::DoNotOptimize(rtp_timestamp);
          ++packets;
        },
        static_cast<uint32_t>(i) * 7919);
  }
  for (auto _ : state) {
    for (const std::vector<int16_t>& block : blocks)
      stream.OnData(block.data(), 16, 48000, 2, 480);
  }
  // Each iteration is one second of audio: the time per iteration is the
  // share of one core the source's audio takes.
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AudioToViewers)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
