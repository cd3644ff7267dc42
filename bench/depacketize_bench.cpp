// In-process RTP intake of an H.264 stream: pre-built packets (single NAL units and FU-A
// fragments) handed to a subsession as an RTSP connection would, through the RTP source, the
// reorder buffer and the depacketizer, into a SessionSink whose callback counts the NAL units.
// No socket and no event loop: this is the cost of the receive path per packet on one core.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "CountingCallback.h"
#include "Environment.h"
#include "H264RtpStream.h"
#include "SessionSink.h"
#include "streamkit/MediaSession.h"

namespace {

constexpr char kSdp[] = "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";

// A subsession fed over the "connection" path, read by a SessionSink.
class Receiver {
 public:
  Receiver() : m_env(m_stop), m_session(MediaSession::createNew(m_env, kSdp)) {
    if (m_session == nullptr) fail("session");
    m_subsession = MediaSubsessionIterator(*m_session).next();
    m_subsession->setStreamingOverConnection(nullptr);
    m_subsession->enableRTCPReports(False);
    if (!m_subsession->initiate()) fail("initiate");
    m_sink = SessionSink::createNew(m_env, &m_callback, 2u << 20);
    if (!m_sink->startPlaying(*m_subsession->readSource(), nullptr, nullptr)) fail("sink");
  }
  ~Receiver() {
    Medium::close(m_sink);
    Medium::close(m_session);
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  void deliver(std::span<const std::uint8_t> packet) { m_subsession->deliverRTPPacket(packet); }
  const CountingCallback& callback() const { return m_callback; }

 private:
  [[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "receiver setup failed at %s: %s\n", what, m_env.getResultMsg());
    std::abort();
  }

  char m_stop = 0;
  Environment m_env;
  CountingCallback m_callback;
  MediaSession* m_session;
  MediaSubsession* m_subsession = nullptr;
  SessionSink* m_sink = nullptr;
};

double threadCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One iteration is one group of pictures (one second of video at 30 fps).
void BM_H264RtpIntake(benchmark::State& state) {
  bench::H264StreamShape shape;
  shape.maxPayload = static_cast<std::size_t>(state.range(0));
  shape.bitrate = static_cast<std::uint64_t>(state.range(1)) * 1'000'000;
  bench::H264RtpStream stream(shape);
  Receiver receiver;
  const std::size_t packets = stream.packetsPerGop();

  const double cpuBefore = threadCpuSeconds();
  for (auto _ : state) {
    for (std::size_t i = 0; i < packets; ++i) receiver.deliver(stream.next().bytes);
  }
  const double cpu = threadCpuSeconds() - cpuBefore;

  const auto iterations = static_cast<double>(state.iterations());
  const auto expected = static_cast<std::uint64_t>(state.iterations()) * stream.nalUnitsPerGop();
  if (receiver.callback().frames != expected) {
    state.SkipWithError("NAL units lost between intake and sink");
    return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(iterations * stream.bytesPerGop()));
  state.counters["packets/s"] =
      benchmark::Counter(iterations * static_cast<double>(packets), benchmark::Counter::kIsRate);
  state.counters["NAL/s"] =
      benchmark::Counter(static_cast<double>(expected), benchmark::Counter::kIsRate);
  state.counters["ns/packet"] = cpu * 1e9 / (iterations * static_cast<double>(packets));
  // Share of one core that keeping up with the stream in real time takes, in percent.
  state.counters["core%"] = cpu * 100 / (iterations * stream.gopSeconds());
}
// Payload bytes per packet, stream bit rate in Mbit/s.
BENCHMARK(BM_H264RtpIntake)->Args({1200, 20})->Args({1400, 20})->Args({1200, 8});

}  // namespace

BENCHMARK_MAIN();
