// What a viewer costs on the shared transport: N connections, each with its
// own ICE, DTLS and SRTP peer in this process (which then only lets the
// datagrams pile up in its socket), all fed the same VP8-sized frames at a
// fixed rate, as the shared encoder feeds its viewers. Reports the process's
// CPU over the fed window (a share of one core), its threads, and the heap of
// one connection before and after its retransmission history filled.
// Talks to 127.0.0.1 only; run it inside a private network namespace
// (engine/tests/run_in_netns.sh). Stops by itself.
//
//   connection_fanout_bench [--viewers N,N,...] [--seconds S] [--fps F]
//                           [--bitrate BPS] [--history PACKETS]

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_usage.h"
#include "rtc_base/logging.h"
#include "rtp/rtp_packetizer.h"
#include "transport/scripted_peer.h"
#include "transport/shared_transport.h"

namespace {

using bench::CpuSeconds;
using bench::HeapBytes;
using webrtc::internal::DtlsRole;
using webrtc::internal::IceCredentials;
using webrtc::internal::RtpPacketizer;
using webrtc::internal::RtpPayload;
using webrtc::internal::SharedRtpPayloads;
using webrtc::internal::SharedTransport;
using webrtc::internal::TransportConnection;
using webrtc::test::ScriptedPeer;

// Every peer and the shared transport bind to this loopback address, so all traffic stays on
// 127.0.0.1.
constexpr char kAddress[] = "127.0.0.1";
// Viewer i sends under kFirstSsrc + i. Connect and Feed both derive the SSRC from the same index,
// so the order of the viewers vector must match the order in which they were connected.
constexpr uint32_t kFirstSsrc = 0x10000000;

struct Options {
  std::vector<int> viewers = {1, 10, 50, 100};
  double seconds = 5;
  int fps = 30;
  int bitrate = 1'500'000;
  size_t history = 256;
};

// Counts the entries of /proc/self/task, one per thread, skipping "." and "..". Returns 0 if the
// directory cannot be opened.
int ThreadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// The peer is owned here, and the connection is shared with the transport that created it.
struct Viewer {
  std::unique_ptr<ScriptedPeer> peer;
  std::shared_ptr<TransportConnection> connection;
  IceCredentials ice;
};

// Connects one viewer: ICE, DTLS; false when it did not connect.
bool Connect(SharedTransport* transport, const Options& options, int index,
             Viewer* viewer) {
  // The peer targets the transport's first local address and checks the DTLS certificate against
  // the transport's fingerprint.
  viewer->peer = std::make_unique<ScriptedPeer>(
      kAddress, transport->local_addresses().front(),
      transport->certificate()->fingerprint());
  viewer->ice = IceCredentials::Generate();
  viewer->connection = transport->CreateConnection(
      viewer->peer->ConnectionConfig(viewer->ice, DtlsRole::kServer), {});
  TransportConnection::SendStreamConfig stream;
  // The SSRC must equal the one Feed passes to SendFrame for this index, or the frames go to no
  // stream.
  stream.rtp.ssrc = kFirstSsrc + static_cast<uint32_t>(index);
  stream.rtp.payload_type = 96;
  stream.rtp.cname = "fanout";
  stream.rtp.nack = true;
  // Bounds the retransmission history, whose filling is the heap growth reported after feeding.
  stream.rtp.history_packets = options.history;
  viewer->connection->AddSendStream(stream);
  viewer->connection->Start();
  // The ICE binding request goes first so the DTLS handshake has a path. Success needs both the
  // peer's dtls_connected and the connection's own kConnected state.
  viewer->peer->SendBindingRequest(viewer->ice.ufrag, viewer->ice.pwd, true);
  viewer->peer->StartDtls();
  return viewer->peer->PumpUntil(
      [](const ScriptedPeer::Received& received) {
        return received.dtls_connected;
      }) &&
         viewer->connection->GetStats().state ==
             TransportConnection::State::kConnected;
}

void Feed(std::vector<Viewer>& viewers, const Options& options, int frames,
          uint32_t* rtp_timestamp) {
  // Integer division: with the defaults, 1,500,000 / 8 / 30 = 6250 bytes per frame.
  const size_t frame_size =
      static_cast<size_t>(options.bitrate / 8 / options.fps);
  const auto interval = std::chrono::microseconds(1'000'000 / options.fps);
  // Deadlines advance from a fixed start, so sleeps do not drift. A late frame makes sleep_until
  // return at once, and the following frames catch up.
  auto next = std::chrono::steady_clock::now();
  const auto packetizer =
      RtpPacketizer::Create("VP8", RtpPacketizer::kDefaultMaxPayloadSize);
  for (int frame = 0; frame < frames; ++frame) {
    // One frame packetized once for every viewer, as the shared encoder
    // hands it out.
    const SharedRtpPayloads payloads =
        std::make_shared<const std::vector<RtpPayload>>(packetizer->Packetize(
            std::vector<uint8_t>(frame_size, static_cast<uint8_t>(frame)),
            frame % 100 == 0));
    // All viewers receive the same shared payload vector, so packetizing costs once per frame, not
    // once per viewer.
    for (size_t i = 0; i < viewers.size(); ++i) {
      viewers[i].connection->SendFrame(kFirstSsrc + static_cast<uint32_t>(i),
                                       payloads, *rtp_timestamp);
    }
    *rtp_timestamp += 90000 / static_cast<uint32_t>(options.fps);
    next += interval;
    std::this_thread::sleep_until(next);
  }
}

void RunOne(const Options& options, int count) {
  std::string error;
  SharedTransport::Config config;
  config.addresses = {kAddress};
  std::unique_ptr<SharedTransport> transport =
      SharedTransport::Create(config, &error);
  if (!transport) {
    fprintf(stderr, "no transport: %s\n", error.c_str());
    exit(1);
  }
  // Threads are counted before and after connecting, so the printout shows what the connections
  // added.
  const int threads_before = ThreadCount();
  // The heap difference divided by the viewer count gives per-viewer heap, including the peer's
  // end in this process.
  const long heap_before = HeapBytes();
  std::vector<Viewer> viewers(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (!Connect(transport.get(), options, i, &viewers[static_cast<size_t>(i)])) {
      fprintf(stderr, "viewer %d did not connect\n", i);
      exit(1);
    }
  }
  const int threads_connected = ThreadCount();

  uint32_t rtp_timestamp = 0;
  const long heap_connected = HeapBytes();
  // With the defaults this is 5 × 30 = 150 frames.
  const int frames = static_cast<int>(options.seconds * options.fps);
  const auto start = std::chrono::steady_clock::now();
  // Process CPU, so the in-process peers' receiving is counted too.
  const double cpu_start = CpuSeconds();
  Feed(viewers, options, frames, &rtp_timestamp);
  const double cpu = CpuSeconds() - cpu_start;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  const long heap_fed = HeapBytes();

  // Totals are summed over all connections to give aggregate packet and bit rates.
  uint64_t packets = 0;
  uint64_t bytes = 0;
  for (const Viewer& viewer : viewers) {
    const TransportConnection::Stats stats = viewer.connection->GetStats();
    packets += stats.packets_sent;
    bytes += stats.bytes_sent;
  }
  // A share of one core: for example, 0.5 s of CPU over 5 s of wall time prints 10 %.
  printf(
      "%4d viewers: CPU %6.2f %% of a core (%.3f %% per viewer), %8.0f "
      "packets/s, %6.1f Mbit/s, threads %d -> %d, heap per viewer: "
      "connected %ld KB (both ends), +%ld KB after %.0f s (history)\n",
      count, 100.0 * cpu / wall, 100.0 * cpu / wall / count,
      static_cast<double>(packets) / wall,
      static_cast<double>(bytes) * 8 / wall / 1e6, threads_before,
      threads_connected, (heap_connected - heap_before) / count / 1024,
      (heap_fed - heap_connected) / count / 1024, options.seconds);
  // Connections are closed before the transport is destroyed when it leaves scope at the end of
  // this function.
  for (Viewer& viewer : viewers)
    viewer.connection->Close();
}

// atoi turns any non-numeric item into 0, which then runs a zero-viewer pass.
std::vector<int> ParseList(const char* text) {
  std::vector<int> values;
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, ','))
    values.push_back(std::atoi(item.c_str()));
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // Flags are read in name/value pairs. Unknown names are skipped, and a final name without a
  // value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--viewers")
      options.viewers = ParseList(argv[i + 1]);
    else if (name == "--seconds")
      options.seconds = std::atof(argv[i + 1]);
    else if (name == "--fps")
      options.fps = std::atoi(argv[i + 1]);
    else if (name == "--bitrate")
      options.bitrate = std::atoi(argv[i + 1]);
    else if (name == "--history")
      options.history = static_cast<size_t>(std::atoi(argv[i + 1]));
  }
  rtc::LogMessage::LogToDebug(rtc::LS_WARNING);
  printf("%d fps, %d bit/s per viewer, NACK history %zu packets\n",
         options.fps, options.bitrate, options.history);
  // Each viewer count gets its own fresh transport, created in RunOne.
  for (int count : options.viewers)
    RunOne(options, count);
  return 0;
}
