// The shared transport's RTP work per frame and per viewer, on one core and
// without sockets or SRTP: packetising a frame once, each viewer's send
// stream stamping and keeping the packets, answering NACKs, and reading the
// viewers' RTCP.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "rtp/rtcp_packets.h"
#include "rtp/rtp_packetizer.h"
#include "rtp/rtp_send_stream.h"

namespace {

using webrtc::internal::RtpPacketizer;
using webrtc::internal::RtpPayload;
using webrtc::internal::RtpSendStream;

// A VP8-like frame: bytes with no structure the packetizer cares about.
std::vector<uint8_t> OpaqueFrame(size_t size) {
  std::vector<uint8_t> frame(size);
  for (size_t i = 0; i < size; ++i)
    frame[i] = static_cast<uint8_t>(0x10 + i * 7 % 0xE0);
  return frame;
}

// An H.264 access unit: SPS, PPS and one slice of `slice_size` bytes.
std::vector<uint8_t> AccessUnit(size_t slice_size) {
  std::vector<uint8_t> unit = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0x8C,
                               0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,
                               0, 0, 0, 1, 0x65};
  const std::vector<uint8_t> slice = OpaqueFrame(slice_size);
  unit.insert(unit.end(), slice.begin(), slice.end());
  return unit;
}

void BM_PacketizeVp8(benchmark::State& state) {
  const auto packetizer = RtpPacketizer::Create("VP8", 1200);
  const std::vector<uint8_t> frame = OpaqueFrame(state.range(0));
  size_t packets = 0;
  for (auto _ : state) {
    auto payloads = packetizer->Packetize(frame, false);
    packets += payloads.size();
    benchmark::DoNotOptimize(payloads);
  }
  state.counters["packets/s"] = benchmark::Counter(packets, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PacketizeVp8)->Arg(6'000)->Arg(60'000);

void BM_PacketizeH264(benchmark::State& state) {
  const auto packetizer = RtpPacketizer::Create("H264", 1200);
  const std::vector<uint8_t> frame = AccessUnit(state.range(0));
  size_t packets = 0;
  for (auto _ : state) {
    auto payloads = packetizer->Packetize(frame, true);
    packets += payloads.size();
    benchmark::DoNotOptimize(payloads);
  }
  state.counters["packets/s"] = benchmark::Counter(packets, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PacketizeH264)->Arg(8'000)->Arg(100'000);

// One frame packetised once, then sent by every viewer's stream (NACK
// history on, as browsers negotiate it); the emit copies each packet once
// into a datagram buffer, as the transport does into its send batch.
void BM_SendFrameToViewers(benchmark::State& state) {
  const int viewers = static_cast<int>(state.range(0));
  const auto packetizer = RtpPacketizer::Create("VP8", 1200);
  const auto payloads = std::make_shared<const std::vector<RtpPayload>>(
      packetizer->Packetize(OpaqueFrame(6'000), false));
  std::vector<RtpSendStream> streams;
  streams.reserve(viewers);
  for (int i = 0; i < viewers; ++i) {
    RtpSendStream::Config config;
    config.ssrc = 1000 + i;
    config.payload_type = 96;
    config.nack = true;
    streams.emplace_back(config);
  }
  std::array<uint8_t, 2048> datagram;
  const RtpSendStream::Emit emit =
      [&datagram](const RtpSendStream::PacketView& packet) {
        std::copy(packet.header.begin(), packet.header.end(), datagram.begin());
        std::copy(packet.payload.begin(), packet.payload.end(),
                  datagram.begin() + packet.header.size());
        benchmark::DoNotOptimize(datagram);
      };
  uint32_t timestamp = 0;
  int64_t now = 1'700'000'000'000'000;
  for (auto _ : state) {
    for (RtpSendStream& stream : streams)
      stream.SendFrame(payloads, timestamp, now, emit);
    timestamp += 3000;
    now += 33'333;
  }
  state.counters["packets/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * payloads->size() * viewers,
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SendFrameToViewers)->Arg(1)->Arg(10)->Arg(100);

void BM_ResendFromHistory(benchmark::State& state) {
  RtpSendStream::Config config;
  config.ssrc = 1;
  config.nack = true;
  config.rtx_ssrc = 2;
  config.rtx_payload_type = 97;
  RtpSendStream stream(config);
  const auto packetizer = RtpPacketizer::Create("VP8", 1200);
  std::vector<uint16_t> sequence_numbers;
  for (int frame = 0; frame < 120; ++frame) {
    stream.SendFrame(std::make_shared<const std::vector<RtpPayload>>(
                         packetizer->Packetize(OpaqueFrame(6'000), false)),
                     frame * 3000, 0,
                     [&sequence_numbers](const RtpSendStream::PacketView& packet) {
                       sequence_numbers.push_back(static_cast<uint16_t>(
                           packet.header[2] << 8 | packet.header[3]));
                     });
  }
  const std::vector<uint16_t> lost(sequence_numbers.end() - 16, sequence_numbers.end());
  int64_t now = 0;
  size_t resent = 0;
  for (auto _ : state) {
    now += RtpSendStream::kMinResendIntervalMicros;
    resent += stream.Resend(lost, now, [](const RtpSendStream::PacketView& packet) {
      benchmark::DoNotOptimize(packet.payload.data());
    });
  }
  state.counters["packets/s"] = benchmark::Counter(resent, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResendFromHistory);

void BM_ParseReceiverFeedback(benchmark::State& state) {
  // RR with one block, then a NACK for 17 packets: a browser's usual compound.
  const std::vector<uint8_t> compound = {
      0x81, 201, 0, 7,  0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
      0,    0,   0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0x81, 205, 0, 3,
      0,    0,   0, 9,  0, 0, 0, 1, 0x12, 0x34, 0xFF, 0xFF};
  for (auto _ : state) {
    auto feedback = webrtc::internal::ParseRtcpCompound(compound);
    benchmark::DoNotOptimize(feedback);
  }
}
BENCHMARK(BM_ParseReceiverFeedback);

}  // namespace

BENCHMARK_MAIN();
