// A viewer of the shared transport that abuses its data channels, run as a
// process of its own (the SCTP stack serves one thread of a process, and the
// server under test has its own): ICE, DTLS as the client of the handshake
// (the answer to a browser's offer makes the server passive), SCTP, then one of
//   cycles COUNT  opens and closes a channel COUNT times, one after the other;
//   flood BYTES   sends BYTES on one channel in 64 KiB messages, as fast as
//                 the association takes them.
// Usage: engine_hostile_sctp_peer SERVER_IP SERVER_PORT SERVER_FINGERPRINT
//        MODE COUNT
// It writes "fingerprint <its fingerprint>" on standard output, then reads
// "<server ufrag> <server password>" from standard input; it reports
// progress ("progress <n>") and "done" on standard output, and goes on
// serving the association until a line comes on standard input.

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc_base/time_utils.h"
#include "transport/scripted_peer.h"
#include "transport/sctp_association.h"

namespace webrtc::test {
namespace {

using internal::SctpAssociation;

constexpr size_t kFloodMessageSize = 64 * 1024;
constexpr int kProgressEveryCycles = 500;
constexpr uint64_t kProgressEveryBytes = 8 * 1024 * 1024;
// How long each step may wait for the server (the server under test may
// stall its reading on purpose).
constexpr int64_t kStepLimitMs = 120'000;

int Fail(const std::string& why) {
  std::cerr << "hostile peer: " << why << std::endl;
  return 1;
}

class HostilePeer {
 public:
  explicit HostilePeer(ScriptedPeer& peer) : peer_(peer) {}

  bool Connect(const std::string& ufrag, const std::string& pwd) {
    peer_.SendBindingRequest(ufrag, pwd, true);
    peer_.StartDtls();
    if (!Pump([](const ScriptedPeer::Received& r) { return r.dtls_connected; }))
      return false;
    SctpAssociation::Callbacks callbacks;
    callbacks.send = [this](std::span<const uint8_t> packet) {
      peer_.SendApplicationData(packet);
    };
    callbacks.on_ready = [this] { ready_ = true; };
    callbacks.on_channel_open = [this](uint16_t) { ++opened_; };
    callbacks.on_channel_closed = [this](uint16_t) { ++closed_; };
    callbacks.on_message = [this](uint16_t, bool,
                                  std::span<const uint8_t> data) {
      association_->MessageConsumed(data.size());
    };
    std::string error;
    // The client of the DTLS handshake uses even stream ids.
    association_ = SctpAssociation::Create(true, 5000, 5000, 256 * 1024,
                                           std::move(callbacks), &error);
    if (!association_)
      return false;
    peer_.set_on_application_data([this](std::span<const uint8_t> packet) {
      association_->HandlePacket(packet);
    });
    peer_.set_poll_interval_ms(5);
    association_->Start();
    return Pump([this](const ScriptedPeer::Received&) { return ready_; });
  }

  bool Cycles(int count) {
    for (int cycle = 1; cycle <= count; ++cycle) {
      const std::optional<uint16_t> id = association_->OpenChannel("cycle", {});
      const int opened = opened_;
      const int closed = closed_;
      if (!id || !Pump([&](const ScriptedPeer::Received&) {
            return opened_ > opened;
          })) {
        return false;
      }
      association_->CloseChannel(*id);
      if (!Pump(
              [&](const ScriptedPeer::Received&) { return closed_ > closed; }))
        return false;
      if (cycle % kProgressEveryCycles == 0)
        std::cout << "progress " << cycle << std::endl;
    }
    return true;
  }

  bool Flood(uint64_t bytes) {
    const std::optional<uint16_t> id = association_->OpenChannel("flood", {});
    if (!id ||
        !Pump([&](const ScriptedPeer::Received&) { return opened_ > 0; }))
      return false;
    uint64_t sent = 0;
    uint64_t reported = 0;
    uint8_t next = 0;
    while (sent < bytes) {
      const std::vector<uint8_t> message(kFloodMessageSize, next);
      if (association_->Send(*id, true, message)) {
        sent += message.size();
        ++next;
        if (sent - reported >= kProgressEveryBytes) {
          reported = sent;
          std::cout << "progress " << sent << std::endl;
        }
        continue;
      }
      // The queue is full: wait for room (the server may hold its window
      // closed for a while).
      if (association_->buffered_amount(*id) < 2 * kFloodMessageSize)
        return false;  // refused for another reason
      if (!Pump([&](const ScriptedPeer::Received&) {
            return association_->buffered_amount(*id) < 2 * kFloodMessageSize;
          })) {
        return false;
      }
    }
    return Pump([&](const ScriptedPeer::Received&) {
      return association_->buffered_amount(*id) == 0;
    });
  }

  bool LingerUntilReadable(int fd) {
    return Pump([fd](const ScriptedPeer::Received&) {
      pollfd poll_fd{fd, POLLIN, 0};
      return poll(&poll_fd, 1, 0) > 0;
    });
  }

 private:
  // Runs the SCTP timers by the clock while it pumps.
  bool Pump(const std::function<bool(const ScriptedPeer::Received&)>& done) {
    const int64_t give_up_ms = rtc::TimeMillis() + kStepLimitMs;
    while (rtc::TimeMillis() < give_up_ms) {
      if (peer_.PumpUntil([&](const ScriptedPeer::Received& received) {
            RunTimers();
            return done(received);
          })) {
        return true;
      }
    }
    return false;
  }

  void RunTimers() {
    const int64_t now_ms = rtc::TimeMillis();
    if (now_ms > last_timers_ms_) {
      SctpAssociation::HandleTimers(now_ms - last_timers_ms_);
      last_timers_ms_ = now_ms;
    }
  }

  ScriptedPeer& peer_;
  std::unique_ptr<SctpAssociation> association_;
  bool ready_ = false;
  int opened_ = 0;
  int closed_ = 0;
  int64_t last_timers_ms_ = rtc::TimeMillis();
};

int Run(int argc, char** argv) {
  if (argc != 6)
    return Fail("usage: SERVER_IP SERVER_PORT SERVER_FINGERPRINT MODE COUNT");
  const std::optional<internal::UdpAddress> server =
      internal::UdpAddress::FromIpAndPort(
          argv[1], static_cast<uint16_t>(std::atoi(argv[2])));
  if (!server)
    return Fail("bad server address");
  ScriptedPeer peer(argv[1], *server, argv[3], internal::DtlsRole::kClient);
  std::cout << "fingerprint " << peer.fingerprint() << std::endl;
  std::string ufrag;
  std::string pwd;
  if (!(std::cin >> ufrag >> pwd))
    return Fail("no server credentials on standard input");
  HostilePeer hostile(peer);
  if (!hostile.Connect(ufrag, pwd))
    return Fail("could not connect");
  const std::string mode = argv[4];
  const uint64_t count = std::strtoull(argv[5], nullptr, 10);
  const bool ok = mode == "cycles" ? hostile.Cycles(static_cast<int>(count))
                                   : hostile.Flood(count);
  if (!ok)
    return Fail(mode + " stopped");
  std::cout << "done" << std::endl;
  // What the stack still holds goes out until the test says it arrived.
  return hostile.LingerUntilReadable(STDIN_FILENO) ? 0 : Fail("no word to end");
}

}  // namespace
}  // namespace webrtc::test

int main(int argc, char** argv) {
  return webrtc::test::Run(argc, argv);
}
