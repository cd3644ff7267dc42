// Two DTLS transports, a client and a server, joined in memory: the script
// decides what happens to each datagram between them; what it leaves open
// is delivered, so that handshakes finish, keys are exported and
// application data flows. The first byte picks which side the script calls
// "first"; then each byte is an operation (bit 3 picks the side whose
// datagrams it takes, the rest its kind):
//   0, 1 deliver the side's next datagram
//   2    deliver it tampered with (a position and a nonzero XOR follow)
//   3    drop it
//   4    deliver it twice
//   5    a second passes: both sides' retransmission timers run when due
//   6    an attacker's datagram to the side (two bytes of length, then it)
//   7    the side sends application data (two bytes of length, then it)
// Neither side may fail more than once; once both are connected their keys
// must mirror each other, and every record one side receives is one the
// other sent, in order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_random.h"
#include "fuzz_wire.h"
#include "rtc_base/logging.h"
#include "transport/dtls_transport.h"

using namespace webrtc::internal;  // NOLINT: a fuzz target, not a header

namespace {

constexpr int kMaxOperations = 256;
constexpr size_t kMaxQueued = 64;
constexpr size_t kMaxApplicationData = 1500;

using Bytes = std::vector<uint8_t>;

struct Endpoint {
  std::unique_ptr<DtlsTransport> transport;
  std::vector<Bytes> sent;     // application data, in order
  size_t next_expected = 0;    // first of `sent` the other side may still get
  std::optional<SrtpKeyingMaterial> keys;
  int failures = 0;
};

class Pair {
 public:
  explicit Pair(const std::shared_ptr<const DtlsCertificate>& certificate)
      : wire_(kMaxQueued, [this](int side, std::span<const uint8_t> datagram) {
          Receive(side, datagram);
        }) {
    sides_[0].transport = Make(certificate, DtlsRole::kClient, 0);
    sides_[1].transport = Make(certificate, DtlsRole::kServer, 1);
  }
  bool ok() const { return sides_[0].transport && sides_[1].transport; }

  void Start() {
    sides_[1].transport->Start(now_ms_);
    sides_[0].transport->Start(now_ms_);
  }

  void Run(int side, uint8_t kind, fuzz::FuzzInput& input) {
    if (wire_.Run(side, kind, input))
      return;
    switch (kind) {
      case 5:
        now_ms_ += 1000;
        for (Endpoint& endpoint : sides_) {
          const auto due = endpoint.transport->NextTimeoutMs();
          if (due && *due <= now_ms_)
            endpoint.transport->OnTimeout(now_ms_);
        }
        break;
      case 6:
        Receive(1 - side, input.TakeLengthPrefixed());
        break;
      default:
        SendData(side, input.TakeLengthPrefixed());
        break;
    }
  }

  // Delivers what is still on its way, both ways, until nothing moves.
  void Settle() { wire_.Settle(kMaxOperations); }

  void SendData(int side, std::span<const uint8_t> data) {
    data = data.first(std::min(data.size(), kMaxApplicationData));
    if (sides_[side].transport->SendApplicationData(data))
      sides_[side].sent.emplace_back(data.begin(), data.end());
  }

  void Close() {
    sides_[0].transport->Close();
    Settle();
    sides_[1].transport->Close();
    Settle();
  }

  void Check() const {
    for (const Endpoint& endpoint : sides_) {
      if (endpoint.failures > 1)
        abort();
    }
    const auto& a = sides_[0].keys;
    const auto& b = sides_[1].keys;
    if (a && b &&
        (a->profile != b->profile ||
         a->local_key_and_salt != b->remote_key_and_salt ||
         a->remote_key_and_salt != b->local_key_and_salt)) {
      abort();
    }
  }

 private:
  std::unique_ptr<DtlsTransport> Make(
      const std::shared_ptr<const DtlsCertificate>& certificate,
      DtlsRole role, int side) {
    DtlsTransport::Callbacks callbacks;
    callbacks.send = [this, side](std::span<const uint8_t> datagram) {
      wire_.Queue(side, datagram);
    };
    callbacks.on_connected = [this, side](const SrtpKeyingMaterial& keys) {
      if (sides_[side].keys)
        abort();  // connected twice
      sides_[side].keys = keys;
    };
    callbacks.on_application_data = [this, side](std::span<const uint8_t> data) {
      Received(side, data);
    };
    callbacks.on_failed = [this, side](const std::string&) {
      ++sides_[side].failures;
    };
    std::string error;
    return DtlsTransport::Create(certificate, role, "sha-256",
                                 certificate->fingerprint(),
                                 std::move(callbacks), &error);
  }

  void Receive(int side, std::span<const uint8_t> datagram) {
    now_ms_ += 1;
    sides_[side].transport->HandleDatagram(datagram, now_ms_);
  }

  // What `side` received must be the next of what the other side sent, or
  // a later one (records may be lost, never made up or reordered).
  void Received(int side, std::span<const uint8_t> data) {
    Endpoint& sender = sides_[1 - side];
    while (sender.next_expected < sender.sent.size()) {
      const Bytes& candidate = sender.sent[sender.next_expected++];
      if (std::equal(candidate.begin(), candidate.end(), data.begin(),
                     data.end())) {
        return;
      }
    }
    abort();
  }

  Endpoint sides_[2];
  fuzz::FuzzWire wire_;
  int64_t now_ms_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto certificate = [] {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    return DtlsCertificate::Generate();
  }();
  if (size > 16384 || !certificate)
    return 0;
  fuzz::SeedOpenSslRandom({data, size});
  fuzz::FuzzInput input(data, size);
  Pair pair(certificate);
  if (!pair.ok())
    abort();
  const int first = input.TakeByte() & 1;
  pair.Start();
  for (int i = 0; i < kMaxOperations && !input.empty(); ++i) {
    const uint8_t operation = input.TakeByte();
    pair.Run(first ^ ((operation >> 3) & 1), operation & 7, input);
  }
  pair.Settle();
  static constexpr uint8_t kPing[] = {'p', 'i', 'n', 'g'};
  pair.SendData(0, kPing);
  pair.SendData(1, kPing);
  pair.Settle();
  pair.Check();
  pair.Close();
  pair.Check();
  return 0;
}
