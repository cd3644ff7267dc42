// What the shared transport's cryptography costs per packet and per viewer:
// SRTP protection of one RTP packet by profile, a whole DTLS handshake (both
// sides, in memory) and the heap a connected DTLS transport keeps.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "rtc_base/logging.h"
#include "transport/dtls_transport.h"
#include "transport/srtp_session.h"

namespace webrtc::internal {
namespace {

using Bytes = std::vector<uint8_t>;

// Key and salt bytes run i * 3 + 1 cut to 8 bits (1, 4, 7, ...), and the local and remote halves
// are identical, so an outbound and an inbound session built from this agree on keys.
SrtpKeyingMaterial Keys(SrtpProfile profile) {
  SrtpKeyingMaterial keys;
  keys.profile = profile;
  const size_t length =
      SrtpMasterKeyLength(profile) + SrtpMasterSaltLength(profile);
  for (size_t i = 0; i < length; ++i) {
    keys.local_key_and_salt.push_back(static_cast<uint8_t>(i * 3 + 1));
    keys.remote_key_and_salt.push_back(static_cast<uint8_t>(i * 3 + 1));
  }
  return keys;
}

// Only the sequence number changes, stored big-endian in bytes 2 and 3: sequence 258 writes 0x01
// then 0x02.
void WriteRtpHeader(uint16_t sequence, uint8_t *packet) {
  const uint8_t header[12] = {0x80,
                              96,
                              static_cast<uint8_t>(sequence >> 8),
                              static_cast<uint8_t>(sequence),
                              0,
                              0,
                              0,
                              1,
                              0x11,
                              0x22,
                              0x33,
                              0x44};
  std::copy(std::begin(header), std::end(header), packet);
}

// One RTP packet of `range(1)` bytes protected per iteration, in a buffer
// reused as a send batch would be.
void BM_SrtpProtectRtp(benchmark::State &state) {
  // range(0) is an SrtpProfile cast to int64 by SrtpArguments; a session that cannot be built
  // skips the case with its error text.
  const auto profile = static_cast<SrtpProfile>(state.range(0));
  const size_t size = static_cast<size_t>(state.range(1));
  std::string error;
  auto session = SrtpSession::Create(Keys(profile),
                                     SrtpSession::Direction::kOutbound, &error);
  if (!session) {
    state.SkipWithError(error.c_str());
    return;
  }
  // kMaxOverhead spare bytes past the packet leave room for what protection adds, so the timed
  // loop never grows the buffer.
  Bytes buffer(size + SrtpSession::kMaxOverhead, 0x5a);
  uint16_t sequence = 0;
  for (auto _ : state) {
    // Rewriting the header and resetting length each time makes every call protect a fresh packet
    // of the same size rather than the previous output; the uint16_t sequence wraps after 65535.
    WriteRtpHeader(sequence++, buffer.data());
    size_t length = size;
    if (!session->ProtectRtp(buffer, &length)) {
      state.SkipWithError("protect failed");
      return;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations());
  // Bytes count the plain packet, header included, not the overhead SRTP adds.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
  state.SetLabel(SrtpProfileName(profile));
}

// Protect and unprotect: the sender's and a receiver's work together.
void BM_SrtpRoundTripRtp(benchmark::State &state) {
  const auto profile = static_cast<SrtpProfile>(state.range(0));
  const size_t size = static_cast<size_t>(state.range(1));
  std::string error;
  auto sender = SrtpSession::Create(Keys(profile),
                                    SrtpSession::Direction::kOutbound, &error);
  auto receiver = SrtpSession::Create(Keys(profile),
                                      SrtpSession::Direction::kInbound, &error);
  if (!sender || !receiver) {
    state.SkipWithError(error.c_str());
    return;
  }
  Bytes buffer(size + SrtpSession::kMaxOverhead, 0x5a);
  uint16_t sequence = 0;
  for (auto _ : state) {
    WriteRtpHeader(sequence++, buffer.data());
    size_t length = size;
    size_t plain = 0;
    // The receiver unprotects exactly the length protect reported; a failure of either step ends
    // the case.
    if (!sender->ProtectRtp(buffer, &length) ||
        !receiver->UnprotectRtp(std::span<uint8_t>(buffer.data(), length),
                                &plain)) {
      state.SkipWithError("round trip failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(SrtpProfileName(profile));
}

// Three profiles at 200 and 1200 bytes each give six argument pairs per benchmark.
void SrtpArguments(benchmark::internal::Benchmark *benchmark) {
  for (const SrtpProfile profile :
       {SrtpProfile::kAes128CmSha1_80, SrtpProfile::kAeadAes128Gcm,
        SrtpProfile::kAeadAes256Gcm}) {
    for (const int64_t size : {200, 1200})
      benchmark->Args({static_cast<int64_t>(profile), size});
  }
}

BENCHMARK(BM_SrtpProtectRtp)->Apply(SrtpArguments);
BENCHMARK(BM_SrtpRoundTripRtp)->Apply(SrtpArguments);

// A client and a server transport that pass datagrams in memory.
struct DtlsPair {
  std::unique_ptr<DtlsTransport> client;
  std::unique_ptr<DtlsTransport> server;
  std::deque<Bytes> to_client;
  std::deque<Bytes> to_server;

  // Each transport is given the other's SHA-256 fingerprint, and each send callback queues the
  // datagram for the other side; the result is whether both ends report connected.
  bool Connect(const std::shared_ptr<const DtlsCertificate> &client_identity,
               const std::shared_ptr<const DtlsCertificate> &server_identity) {
    DtlsTransport::Callbacks client_callbacks;
    client_callbacks.send = [this](std::span<const uint8_t> datagram) {
      to_server.emplace_back(datagram.begin(), datagram.end());
    };
    DtlsTransport::Callbacks server_callbacks;
    server_callbacks.send = [this](std::span<const uint8_t> datagram) {
      to_client.emplace_back(datagram.begin(), datagram.end());
    };
    std::string error;
    client = DtlsTransport::Create(client_identity, DtlsRole::kClient,
                                   "sha-256", server_identity->fingerprint(),
                                   std::move(client_callbacks), &error);
    server = DtlsTransport::Create(server_identity, DtlsRole::kServer,
                                   "sha-256", client_identity->fingerprint(),
                                   std::move(server_callbacks), &error);
    if (!client || !server)
      return false;
    client->Start(0);
    server->Start(0);
    // A round delivers every queued datagram to the server, then to the client; replies land on
    // the opposite queue, so the loop ends once a round starts with both queues empty, or after
    // 100 rounds. The clock stays at 0 and OnTimeout is never called.
    for (int round = 0; round < 100; ++round) {
      if (to_client.empty() && to_server.empty())
        break;
      for (; !to_server.empty(); to_server.pop_front())
        server->HandleDatagram(to_server.front(), 0);
      for (; !to_client.empty(); to_client.pop_front())
        client->HandleDatagram(to_client.front(), 0);
    }
    return client->connected() && server->connected();
  }
};

// Both sides of one handshake: about what a joining viewer costs the server
// and the browser together (ECDHE, one ECDSA signature and verification
// each).
void BM_DtlsHandshake(benchmark::State &state) {
  // Certificates are made once, outside the timed loop; each iteration builds, connects and
  // destroys a fresh pair, so teardown is timed too.
  const auto server_identity = DtlsCertificate::Generate();
  const auto client_identity = DtlsCertificate::Generate();
  for (auto _ : state) {
    DtlsPair pair;
    if (!pair.Connect(client_identity, server_identity)) {
      state.SkipWithError("handshake failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DtlsHandshake)->Unit(benchmark::kMicrosecond);

// The heap each connected transport keeps (client and server alike), over
// `range(0)` connected pairs.
void BM_DtlsConnectedHeap(benchmark::State &state) {
  const auto server_identity = DtlsCertificate::Generate();
  const auto client_identity = DtlsCertificate::Generate();
  const auto pairs = static_cast<size_t>(state.range(0));
  double bytes_per_transport = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<DtlsPair>> connected;
    // Reserving before the first reading keeps the vector's storage out of the count; uordblks is
    // glibc's total of bytes in allocated blocks.
    connected.reserve(pairs);
    const size_t before = mallinfo2().uordblks;
    for (size_t i = 0; i < pairs; ++i) {
      connected.push_back(std::make_unique<DtlsPair>());
      if (!connected.back()->Connect(client_identity, server_identity)) {
        state.SkipWithError("handshake failed");
        return;
      }
    }
    const size_t after = mallinfo2().uordblks;
    // Two transports per pair share the growth: 100 pairs adding 3,000,000 bytes give 15,000 per
    // transport, pair objects included.
    bytes_per_transport =
        static_cast<double>(after - before) / static_cast<double>(2 * pairs);
  }
  // Only the last iteration's figure is reported, and Iterations(1) makes it the only one.
  state.counters["bytes_per_transport"] = bytes_per_transport;
}
BENCHMARK(BM_DtlsConnectedHeap)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace webrtc::internal

int main(int argc, char** argv) {
  // A line per connection would drown the figures.
  rtc::LogMessage::LogToDebug(rtc::LS_WARNING);
  benchmark::Initialize(&argc, argv);
  // Arguments left after Initialize are reported and end the run with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
