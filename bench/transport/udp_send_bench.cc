// The cost of sending datagrams on the transport's loop thread: one send
// system call per datagram against sendmmsg batches of up to 64. Measures the
// CPU time of the sending thread only, while another thread drains the
// receiving socket. Talks to 127.0.0.1 only; run it inside a private network
// namespace (engine/tests/run_in_netns.sh). Stops by itself.
//
//   udp_send_bench [--datagrams N] [--size BYTES] [--rounds R]
//
// Prints one line per way of sending: the median CPU nanoseconds per datagram
// over the rounds and the system calls made.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "transport/scoped_fd.h"
#include "transport/udp_socket_loop.h"

namespace {

using webrtc::internal::ScopedFd;
using webrtc::internal::UdpAddress;
using webrtc::internal::UdpSocketLoop;

struct Options {
  int datagrams = 20000;
  int size = 1200;
  int rounds = 5;
};

int64_t ThreadCpuNanos() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// A socket on 127.0.0.1 that a thread of its own empties until stopped.
class Sink {
public:
  Sink() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const int size = UdpSocketLoop::kSocketBufferSize;
    setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    address_ = *UdpAddress::FromIpAndPort("127.0.0.1", 0);
    bind(fd_.get(), address_.sockaddr_ptr(), address_.sockaddr_length());
    sockaddr_storage name{};
    socklen_t length = sizeof(name);
    getsockname(fd_.get(), reinterpret_cast<sockaddr *>(&name), &length);
    address_ =
        *UdpAddress::FromSockaddr(reinterpret_cast<sockaddr *>(&name), length);
    drainer_ = std::thread([this] { Drain(); });
  }
  ~Sink() {
    stop_ = true;
    drainer_.join();
  }
  const UdpAddress &address() const { return address_; }

private:
  void Drain() {
    std::vector<char> buffer(65536);
    while (!stop_) {
      pollfd poll_fd{fd_.get(), POLLIN, 0};
      if (poll(&poll_fd, 1, 50) > 0) {
        while (recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT) >
               0) {
        }
      }
    }
  }

  ScopedFd fd_;
  UdpAddress address_;
  std::atomic<bool> stop_{false};
  std::thread drainer_;
};

struct Result {
  double nanos_per_datagram = 0;
  uint64_t calls = 0;
  uint64_t dropped = 0;
};

// One send() per datagram from a plain blocking socket: the floor without
// batching.
Result SendEach(const Options &options, const UdpAddress &to) {
  ScopedFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int size = UdpSocketLoop::kSocketBufferSize;
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  const std::vector<uint8_t> datagram(static_cast<size_t>(options.size), 0x80);
  Result result;
  const int64_t start = ThreadCpuNanos();
  for (int i = 0; i < options.datagrams; ++i) {
    if (sendto(fd.get(), datagram.data(), datagram.size(), 0, to.sockaddr_ptr(),
               to.sockaddr_length()) < 0) {
      ++result.dropped;
    }
    ++result.calls;
  }
  result.nanos_per_datagram =
      static_cast<double>(ThreadCpuNanos() - start) / options.datagrams;
  return result;
}

// Datagrams queued on the loop and flushed every `batch` (sendmmsg; the loop
// flushes by itself at 64).
Result SendBatched(const Options &options, UdpSocketLoop &loop,
                   const UdpAddress &to, int batch) {
  const std::vector<uint8_t> datagram(static_cast<size_t>(options.size), 0x80);
  std::promise<Result> done;
  loop.Post([&] {
    const UdpSocketLoop::Counters before = loop.counters();
    const int64_t start = ThreadCpuNanos();
    for (int i = 0; i < options.datagrams; ++i) {
      loop.Send(0, to, datagram);
      if ((i + 1) % batch == 0)
        loop.Flush();
    }
    loop.Flush();
    const int64_t spent = ThreadCpuNanos() - start;
    const UdpSocketLoop::Counters after = loop.counters();
    done.set_value(Result{static_cast<double>(spent) / options.datagrams,
                          after.send_calls - before.send_calls,
                          after.send_dropped - before.send_dropped});
  });
  return done.get_future().get();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool ParseOptions(int argc, char **argv, Options *options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (value <= 0)
      return false;
    if (name == "--datagrams")
      options->datagrams = value;
    else if (name == "--size" && value <= 1472)
      options->size = value;
    else if (name == "--rounds")
      options->rounds = value;
    else
      return false;
  }
  return argc % 2 == 1;
}

} // namespace

int main(int argc, char **argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: %s [--datagrams N] [--size BYTES<=1472] "
                 "[--rounds R]\n",
                 argv[0]);
    return 2;
  }
  std::string error;
  auto loop = UdpSocketLoop::Create({"127.0.0.1"}, 0, 65535, nullptr, &error);
  if (!loop) {
    std::fprintf(stderr, "no socket on 127.0.0.1: %s\n", error.c_str());
    return 77;
  }
  Sink sink;
  std::printf("datagrams=%d size=%d rounds=%d\n", options.datagrams,
              options.size, options.rounds);
  const int batches[] = {0, 1, 8, 64}; // 0: one sendto per datagram
  for (const int batch : batches) {
    std::vector<double> nanos;
    Result last;
    for (int round = 0; round < options.rounds; ++round) {
      last = batch == 0 ? SendEach(options, sink.address())
                        : SendBatched(options, *loop, sink.address(), batch);
      nanos.push_back(last.nanos_per_datagram);
    }
    std::printf("mode=%s batch=%d ns_per_datagram=%.0f calls=%llu "
                "dropped=%llu\n",
                batch == 0 ? "sendto" : "sendmmsg", std::max(batch, 1),
                Median(nanos), static_cast<unsigned long long>(last.calls),
                static_cast<unsigned long long>(last.dropped));
  }
  return 0;
}
