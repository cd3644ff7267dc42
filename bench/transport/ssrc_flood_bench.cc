// What a flood of new remote SSRCs costs the server: one peer in this process
// sends authenticated RTCP receiver reports, each under a new sender SSRC, to
// a connection on the shared transport and to a per-viewer pipeline session
// (webrtcbin), in batches that each wait until the server saw them. Reports,
// for each fifth of the flood, the process's CPU per packet (the peer's
// protection included, which costs the same for every packet), the heap the
// flood left, and the CPU (a share of one core) of the quiet seconds after
// it. Talks to 127.0.0.1 only; run it inside a private network
// namespace (engine/tests/run_in_netns.sh). Stops by itself.
//
//   ssrc_flood_bench [--packets N] [--path shared|pipeline|both]


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "process_usage.h"
#include "rtc_base/logging.h"
#include "transport/pipeline_peer.h"
#include "transport/scripted_peer.h"
#include "transport/shared_transport.h"

namespace {

using bench::CpuSeconds;
using bench::HeapBytes;
using webrtc::internal::DtlsRole;
using webrtc::internal::IceCredentials;
using webrtc::internal::SharedTransport;
using webrtc::internal::TransportConnection;
using webrtc::test::PipelinePeer;
using webrtc::test::ScriptedPeer;

constexpr char kAddress[] = "127.0.0.1";
constexpr int kBatch = 100;
constexpr int kFifths = 5;
constexpr int kIdleSeconds = 2;

// Floods `packets` new SSRCs; `seen(n)` waits until the server saw n
// datagrams since the start.
bool Flood(const char* path,
           ScriptedPeer& peer,
           int packets,
           const std::function<bool(uint64_t)>& seen) {
  const long heap_before = HeapBytes();
  const int per_fifth = packets / kFifths;
  printf("%-8s", path);
  for (int fifth = 0; fifth < kFifths; ++fifth) {
    const double cpu_start = CpuSeconds();
    for (int sent = fifth * per_fifth; sent < (fifth + 1) * per_fifth;
         sent += kBatch) {
      peer.SendReportsOfNewSsrcs(0x10000000u + static_cast<uint32_t>(sent),
                                 kBatch);
      if (!seen(static_cast<uint64_t>(sent + kBatch))) {
        fprintf(stderr, "\n%s: the server did not see the flood\n", path);
        return false;
      }
    }
    printf(" %7.2f", (CpuSeconds() - cpu_start) * 1e6 / per_fifth);
    fflush(stdout);
  }
  const long heap_growth = HeapBytes() - heap_before;
  // What the server keeps doing for the SSRCs it took (timers, reports).
  const double idle_start = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
  printf("   %+8ld KB   %5.1f %%\n", heap_growth / 1024,
         100.0 * (CpuSeconds() - idle_start) / kIdleSeconds);
  return true;
}

bool RunShared(int packets) {
  std::string error;
  std::unique_ptr<SharedTransport> transport =
      webrtc::test::LoopbackTransport(kAddress, &error);
  if (!transport) {
    fprintf(stderr, "no transport: %s\n", error.c_str());
    return false;
  }
  ScriptedPeer peer(kAddress, transport->local_addresses().front(),
                    transport->certificate()->fingerprint());
  const IceCredentials ice = IceCredentials::Generate();
  std::shared_ptr<TransportConnection> connection =
      transport->CreateConnection(peer.ConnectionConfig(ice, DtlsRole::kServer), {});
  connection->Start();
  peer.SendBindingRequest(ice.ufrag, ice.pwd, true);
  peer.StartDtls();
  if (!peer.PumpUntil([](const ScriptedPeer::Received& received) {
        return received.dtls_connected;
      })) {
    fprintf(stderr, "the shared transport's connection did not connect\n");
    return false;
  }
  const uint64_t before = connection->GetStats().packets_received;
  const bool done = Flood("shared", peer, packets, [&](uint64_t count) {
    for (int spins = 0; spins < 30'000; ++spins) {
      if (connection->GetStats().packets_received >= before + count)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  });
  connection->Close();
  return done;
}

bool RunPipeline(int packets) {
  std::string error;
  std::unique_ptr<PipelinePeer> connected = PipelinePeer::Connect(&error);
  if (!connected) {
    fprintf(stderr, "the pipeline session did not connect: %s\n",
            error.c_str());
    return false;
  }
  const uint64_t before = connected->session().peer_traffic().datagrams;
  return Flood("pipeline", connected->peer(), packets, [&](uint64_t count) {
    return connected->WaitForDatagrams(before + count);
  });
}

}  // namespace

int main(int argc, char** argv) {
  int packets = 60'000;
  std::string path = "both";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--packets") == 0)
      packets = std::max(kBatch * kFifths, std::atoi(argv[i + 1]));
    else if (strcmp(argv[i], "--path") == 0)
      path = argv[i + 1];
  }
  rtc::LogMessage::LogToDebug(rtc::LS_ERROR);
  printf("%d new SSRCs; process CPU per packet (us) in each fifth; heap; "
         "CPU after\n",
         packets);
  bool ok = true;
  if (path == "shared" || path == "both")
    ok = RunShared(packets) && ok;
  if (path == "pipeline" || path == "both")
    ok = RunPipeline(packets) && ok;
  return ok ? 0 : 1;
}
