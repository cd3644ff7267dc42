// One connection of the shared transport, driven through the transport's
// socket loop and the hub's datagram routing by a peer that knows every key:
// its checks carry the right credentials, it finishes the DTLS handshake, it
// protects media and RTCP with the SRTP keys that gave, and it runs enough
// SCTP to send data channel messages, partial messages and stream resets.
//
// The process first moves into a network namespace of its own (a user
// namespace gives the right), so that the transport and the peer talk over
// a loopback that nothing else shares; without one the target does nothing.
//
// After every step the peer answers what came back until the transport is
// idle: a second connection answers a check from a socket of its own, and
// the datagrams before that answer have been handled. Each step is a byte:
// the low four bits pick what happens, the high four are its argument.
//   0  a check from the peer's port (arg & 3), USE-CANDIDATE when arg & 4,
//      a wrong password when arg & 8
//   1  any datagram from port (arg & 3) (two bytes of length, then it)
//   2  RTP, or RTCP when arg & 1, protected with the peer's keys (length,
//      then the plain packet)
//   3  an SCTP DATA chunk: stream byte, PPID index byte, flags in arg (begin
//      0x01, end 0x02, unordered 0x04), then length and payload
//   4  an SCTP stream reset (a stream byte follows)
//   5  any SCTP chunk: type, flags, length, value
//   6  DTLS and media leave from port (arg & 3) from now on
//   7  the peer's DTLS clock runs a second
//   8  the peer sends DTLS close_notify
//   9  the server opens a channel (label: a length byte, then it)
//   10 the server sends on a stream (stream byte, length, data)
//   11 the server closes a stream (stream byte)
//   others: as 0
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "connection_peer.h"
#include "fuzz_input.h"
#include "fuzz_random.h"
#include "rtc_base/logging.h"
#include "transport/shared_transport.h"

using namespace webrtc::internal;  // NOLINT: a fuzz target, not a header

namespace {

constexpr int kMaxSteps = 64;
constexpr int kMaxSettleRounds = 16;
constexpr int kBarrierTimeoutMs = 2000;
constexpr char kUfrag[] = "fuzzconn";
constexpr char kPwd[] = "fuzzconnpasswordfuzzconn";
constexpr char kBarrierUfrag[] = "barrier";
constexpr char kBarrierPwd[] = "barrierpasswordbarrierpw";
constexpr uint32_t kPpids[] = {50, 51, 53, 56, 57};  // DCEP, string, binary, empty ones

// Before main, while the process has one thread: a network namespace of its
// own with loopback up.
bool private_network = false;
__attribute__((constructor)) void EnterPrivateNetwork() {
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
    return;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    private_network = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  close(fd);
}

TransportConnection::Config ConnectionConfig(const std::string& ufrag,
                                             const std::string& pwd,
                                             const SharedTransport& transport) {
  TransportConnection::Config config;
  config.local_ice = IceCredentials{ufrag, pwd};
  config.remote_ice_ufrag = fuzz::ConnectionPeer::kUfrag;
  config.remote_ice_pwd = fuzz::ConnectionPeer::kPwd;
  config.dtls_role = DtlsRole::kServer;
  config.remote_fingerprint_algorithm = "sha-256";
  config.remote_fingerprint = transport.certificate()->fingerprint();
  config.data_channels = true;
  return config;
}

// A socket whose checks go to the barrier connection: its answer comes once
// the transport handled every datagram sent before the check.
class Barrier {
 public:
  Barrier(UdpAddress server) : server_(std::move(server)), fd_(fuzz::BindLoopbackSocket()) {}
  ~Barrier() {
    if (fd_ >= 0)
      close(fd_);
  }
  Barrier(const Barrier&) = delete;
  Barrier& operator=(const Barrier&) = delete;
  bool ok() const { return fd_ >= 0; }

  bool Wait() {
    const std::vector<uint8_t> check = fuzz::ConnectionPeer::BindingRequest(
        std::string(kBarrierUfrag) + ":" + fuzz::ConnectionPeer::kUfrag, kBarrierPwd,
        false, ++transaction_);
    sendto(fd_, check.data(), check.size(), 0, server_.sockaddr_ptr(),
           server_.sockaddr_length());
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(kBarrierTimeoutMs);
    uint8_t answer[2048];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd readable{fd_, POLLIN, 0};
      if (poll(&readable, 1, 100) <= 0)
        continue;
      const ssize_t length = recv(fd_, answer, sizeof(answer), 0);
      // The transaction id's last word tells this check's answer from late ones.
      if (length >= 20 && std::memcmp(answer + 8, check.data() + 8, 12) == 0)
        return true;
    }
    return false;
  }

 private:
  const UdpAddress server_;
  const int fd_;
  uint32_t transaction_ = 0;
};

// What lives across inputs: the transport with its loop thread, the peer's
// sockets and the barrier with its connection.
class Fixture {
 public:
  Fixture() {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    SharedTransport::Config config;
    config.addresses = {"127.0.0.1"};
    config.min_port = 30000;
    config.max_port = 30999;
    std::string error;
    transport_ = SharedTransport::Create(config, &error);
    if (!transport_)
      return;
    const UdpAddress server = transport_->local_addresses().at(0);
    peer_ = std::make_unique<fuzz::ConnectionPeer>(server, transport_->certificate());
    barrier_ = std::make_unique<Barrier>(server);
    barrier_connection_ = transport_->CreateConnection(
        ConnectionConfig(kBarrierUfrag, kBarrierPwd, *transport_), {});
    barrier_connection_->Start();
  }
  ~Fixture() {
    if (barrier_connection_)
      barrier_connection_->Close();
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  bool ok() const { return transport_ && peer_->ok() && barrier_->ok(); }
  SharedTransport& transport() { return *transport_; }
  fuzz::ConnectionPeer& peer() { return *peer_; }

  // Until the peer has nothing more to answer.
  void Settle() {
    for (int round = 0; round < kMaxSettleRounds; ++round) {
      if (!barrier_->Wait() || !peer_->Receive())
        return;
    }
  }

 private:
  std::unique_ptr<SharedTransport> transport_;
  std::unique_ptr<fuzz::ConnectionPeer> peer_;
  std::unique_ptr<Barrier> barrier_;
  std::shared_ptr<TransportConnection> barrier_connection_;
};

// The server side's own channels and the streams the peer opened.
struct Streams {
  std::mutex mutex;
  std::vector<uint16_t> ids;
  void Add(uint16_t id) {
    const std::lock_guard<std::mutex> lock(mutex);
    ids.push_back(id);
  }
  uint16_t Pick(uint8_t index) {
    const std::lock_guard<std::mutex> lock(mutex);
    return index < ids.size() ? ids[index] : index;
  }
};

void RunStep(uint8_t step, fuzz::FuzzInput& input, fuzz::ConnectionPeer& peer,
             TransportConnection& connection, Streams& streams) {
  const uint8_t arg = step >> 4;
  switch (step & 0x0f) {
    case 1:
      peer.SendRaw(arg & 3, input.TakeLengthPrefixed());
      return;
    case 2:
      peer.SendMedia(arg & 1, input.TakeLengthPrefixed());
      return;
    case 3: {
      const uint16_t stream = input.TakeByte();
      const uint32_t ppid = kPpids[input.TakeByte() % std::size(kPpids)];
      peer.SendSctpData(stream, arg, ppid, input.TakeLengthPrefixed());
      return;
    }
    case 4:
      peer.SendSctpReset(input.TakeByte());
      return;
    case 5: {
      const uint8_t type = input.TakeByte();
      const uint8_t flags = input.TakeByte();
      peer.SendSctpChunk(type, flags, input.TakeLengthPrefixed());
      return;
    }
    case 6:
      peer.UsePort(arg & 3);
      return;
    case 7:
      peer.AdvanceDtlsClock();
      return;
    case 8:
      peer.CloseDtls();
      return;
    case 9: {
      const std::span<const uint8_t> label = input.TakeBytes(input.TakeByte() % 64);
      DataChannelParameters parameters;
      parameters.ordered = !(arg & 1);
      if (const auto id = connection.OpenDataChannel(
              std::string(label.begin(), label.end()), parameters)) {
        streams.Add(*id);
      }
      return;
    }
    case 10: {
      const uint16_t stream = streams.Pick(input.TakeByte());
      const std::span<const uint8_t> data = input.TakeLengthPrefixed();
      connection.SendData(stream, arg & 1, std::vector<uint8_t>(data.begin(), data.end()));
      return;
    }
    case 11:
      connection.CloseDataChannel(streams.Pick(input.TakeByte()));
      return;
    default:
      peer.SendCheck(arg & 3, kUfrag, kPwd, arg & 4, !(arg & 8));
      return;
  }
}

}  // namespace

// libFuzzer scans for leaks after an input that ends with more blocks than it
// began with. The loop thread allocates and frees on its own clock (timers,
// teardown it defers), so that balance says nothing here and the scan would
// follow most inputs; leaks are still reported when the process ends.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> arguments;
  static char no_leak_scans[] = "-detect_leaks=0";
  arguments.assign(*argv, *argv + *argc);
  // Before the caller's own flags, which may still ask for the scans.
  arguments.insert(arguments.begin() + (arguments.empty() ? 0 : 1), no_leak_scans);
  *argc = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  *argv = arguments.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!private_network) {
    static const bool told = [] {
      std::fprintf(stderr, "no private network namespace here: nothing fuzzed\n");
      return true;
    }();
    (void)told;
    return 0;
  }
  static Fixture fixture;
  if (!fixture.ok() || size > 16384)
    return 0;
  fuzz::SeedOpenSslRandom({data, size});
  fuzz::FuzzInput input(data, size);
  fuzz::ConnectionPeer& peer = fixture.peer();
  peer.Reset();
  Streams streams;
  TransportConnection::Callbacks callbacks;
  callbacks.on_remote_channel = [&streams](uint16_t id, const std::string&,
                                           const DataChannelParameters&) {
    streams.Add(id);
  };
  std::shared_ptr<TransportConnection> connection = fixture.transport().CreateConnection(
      ConnectionConfig(kUfrag, kPwd, fixture.transport()), std::move(callbacks));
  TransportConnection::SendStreamConfig stream;
  stream.rtp.ssrc = 0x11223344;
  stream.rtp.payload_type = 96;
  stream.rtp.cname = "fuzz";
  stream.rtp.nack = true;
  connection->AddSendStream(stream);
  connection->Start();
  for (int i = 0; i < kMaxSteps && !input.empty(); ++i) {
    RunStep(input.TakeByte(), input, peer, *connection, streams);
    fixture.Settle();
  }
  connection->Close();
  return 0;
}
