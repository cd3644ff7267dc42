// Two SCTP associations joined in memory, as the DTLS client and server of
// one connection. The script decides what happens to each packet between
// them and what each side's user does; what it leaves open is delivered, so
// that the associations come up and the receive path runs: data channel
// establishment, messages large enough for partial delivery, stream resets
// and the notifications of all of it. The first byte is unused flags; then
// each byte is an operation (bit 3 picks the side, the rest its kind):
//   0, 1 deliver the side's next packet
//   2    deliver it tampered with (a position and a nonzero XOR follow; the
//        checksum is made right again)
//   3    drop it
//   4    deliver it twice
//   5    the stack's timers run (a byte of tens of milliseconds follows)
//   6    an attacker's packet to the side (two bytes of length, then it; a
//        flags byte first: 0x01 makes its checksum right)
//   7    the side's user acts (see Act)
// Callbacks must report channels and messages the association can have
// delivered: no message over the receiving side's limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_wire.h"
#include "sctp_packet.h"
#include "rtc_base/logging.h"
#include "transport/sctp_association.h"

using namespace webrtc::internal;  // NOLINT: a fuzz target, not a header

namespace {

constexpr int kMaxOperations = 256;
constexpr size_t kMaxQueued = 256;
constexpr size_t kMaxMessage = 256 * 1024;
// Long enough for the stack's timer that frees closed sockets.
constexpr int64_t kCloseTimersMs = 1000;

using Bytes = std::vector<uint8_t>;

struct Endpoint {
  std::unique_ptr<SctpAssociation> association;
  std::vector<uint16_t> channels;  // opened by either side, as seen here
  size_t max_received = SctpAssociation::kDefaultMaxReceivedMessageSize;
};

class Pair {
 public:
  Pair()
      : wire_(kMaxQueued, [this](int side, std::span<const uint8_t> packet) {
          Receive(side, packet);
        }) {
    sides_[0].association = Make(/*dtls_client=*/true, 0);
    sides_[1].association = Make(/*dtls_client=*/false, 1);
  }
  bool ok() const { return sides_[0].association && sides_[1].association; }

  void Start() {
    sides_[0].association->Start();
    sides_[1].association->Start();
  }

  void Run(int side, uint8_t kind, fuzz::FuzzInput& input) {
    if (wire_.Run(side, kind, input, fuzz::SetSctpChecksum))
      return;
    switch (kind) {
      case 5:
        SctpAssociation::HandleTimers(int64_t{input.TakeByte()} * 10);
        break;
      case 6: {
        const bool fix = input.TakeByte() & 0x01;
        const std::span<const uint8_t> bytes = input.TakeLengthPrefixed();
        Bytes packet(bytes.begin(), bytes.end());
        if (fix)
          fuzz::SetSctpChecksum(packet);
        Receive(1 - side, packet);
        break;
      }
      default:
        Act(side, input);
        break;
    }
  }

  // Delivers what is still on its way, both ways, until nothing moves.
  void Settle() { wire_.Settle(4 * kMaxOperations); }

  void Shutdown() {
    for (Endpoint& endpoint : sides_) {
      if (endpoint.association)
        endpoint.association->Shutdown();
    }
    Settle();
  }

 private:
  // What a user does: a byte picks the action, the rest follows it.
  //   0 open a channel (parameters byte, label)  1 send a message (channel
  //   index, flags, size: bytes of the input or a large filler)  2 close a
  //   channel  3 lower the size of messages the side accepts  4 shut down
  void Act(int side, fuzz::FuzzInput& input) {
    Endpoint& self = sides_[side];
    if (!self.association)
      return;
    const uint8_t action = input.TakeByte();
    switch (action % 5) {
      case 0: {
        const uint8_t bits = input.TakeByte();
        DataChannelParameters parameters;
        parameters.ordered = !(bits & 0x01);
        if (bits & 0x02)
          parameters.max_retransmits = bits >> 4;
        else if (bits & 0x04)
          parameters.max_packet_life_time_ms = bits >> 3;
        if (bits & 0x08)
          parameters.protocol = "fuzz-protocol";
        const std::span<const uint8_t> label = input.TakeBytes(input.TakeByte() % 32);
        if (const auto id = self.association->OpenChannel(
                std::string(label.begin(), label.end()), parameters)) {
          self.channels.push_back(*id);
        }
        break;
      }
      case 1: {
        const uint16_t id = Channel(self, input.TakeByte());
        const uint8_t flags = input.TakeByte();
        Bytes message;
        if (flags & 0x02) {
          // Large enough to travel in many chunks and be delivered in parts.
          message.assign(std::min<size_t>(size_t{input.TakeU16()} * 8, kMaxMessage),
                         static_cast<uint8_t>(flags));
        } else {
          const std::span<const uint8_t> bytes = input.TakeBytes(input.TakeByte());
          message.assign(bytes.begin(), bytes.end());
        }
        self.association->Send(id, flags & 0x01, message);
        break;
      }
      case 2:
        self.association->CloseChannel(Channel(self, input.TakeByte()));
        break;
      case 3:
        self.max_received = size_t{input.TakeU16()} + 1;
        self.association->set_max_received_message_size(self.max_received);
        break;
      default:
        self.association->Shutdown();
        break;
    }
  }

  // One of the channels the side knows, or any stream id.
  static uint16_t Channel(const Endpoint& self, uint8_t index) {
    if (index < self.channels.size())
      return self.channels[index];
    return index;
  }

  std::unique_ptr<SctpAssociation> Make(bool dtls_client, int side) {
    SctpAssociation::Callbacks callbacks;
    callbacks.send = [this, side](std::span<const uint8_t> packet) {
      wire_.Queue(side, packet);
    };
    callbacks.on_ready = [] {};
    callbacks.on_remote_channel = [this, side](uint16_t id, const std::string&,
                                               const DataChannelParameters&) {
      sides_[side].channels.push_back(id);
    };
    callbacks.on_channel_open = [](uint16_t) {};
    callbacks.on_message = [this, side](uint16_t, bool,
                                        std::span<const uint8_t> data) {
      if (data.size() > sides_[side].max_received)
        abort();
    };
    callbacks.on_channel_closed = [](uint16_t) {};
    callbacks.on_closed = [](const std::string&) {};
    std::string error;
    return SctpAssociation::Create(dtls_client, 5000, 5000, kMaxMessage,
                                   std::move(callbacks), &error);
  }

  void Receive(int side, std::span<const uint8_t> packet) {
    if (sides_[side].association)
      sides_[side].association->HandlePacket(packet);
  }

  Endpoint sides_[2];
  fuzz::FuzzWire wire_;
};

void RunInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;
  if (size > 16384)
    return;
  fuzz::FuzzInput input(data, size);
  Pair pair;
  if (!pair.ok())
    abort();
  input.TakeByte();
  pair.Start();
  for (int i = 0; i < kMaxOperations && !input.empty(); ++i) {
    const uint8_t operation = input.TakeByte();
    pair.Run((operation >> 3) & 1, operation & 7, input);
  }
  pair.Settle();
  pair.Shutdown();
}

}  // namespace

// Each input runs in a scope of its own: the stack frees a closed socket from
// its timers, so they run once the associations are gone, and the input ends
// with as much memory as it started (libFuzzer looks for leaks otherwise).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunInput(data, size);
  SctpAssociation::HandleTimers(kCloseTimersMs);
  return 0;
}
