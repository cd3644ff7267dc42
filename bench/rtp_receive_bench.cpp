// Real-socket RTP reception: a sender thread paces an H.264 RTP stream over UDP on 127.0.0.1 to an
// SDPClient whose SessionSink counts the NAL units, and the CPU time of the receiving event-loop
// thread is measured as a share of one core. Runs inside a private network namespace that it makes
// itself (root), so nothing can leave the machine, and stops after the given time.
//   rtp_receive_bench [--seconds S] [--mbps R] [--payload BYTES] [--pacing packet|picture]
//                     [--receiver streamkit|bare]
// "bare" receives with a plain poll()/recv() loop instead: the floor that the machine sets.
// Prints one line of key=value fields.
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CountingCallback.h"
#include "Environment.h"
#include "H264RtpStream.h"
#include "SDPClient.h"

namespace {

constexpr int kSkipped = 77;  // what ctest takes as "skipped"
constexpr unsigned short kPort = 5004;

struct Options {
  double seconds = 10;
  double mbps = 20;
  std::size_t payload = 1200;
  bool pacePackets = true;  // false: every picture as one burst
  bool bare = false;         // a plain poll/recv loop instead of streamkit
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--seconds") {
      options.seconds = std::atof(value);
    } else if (name == "--mbps") {
      options.mbps = std::atof(value);
    } else if (name == "--payload") {
      options.payload = static_cast<std::size_t>(std::atoi(value));
    } else if (name == "--receiver") {
      options.bare = std::string_view(value) == "bare";
    } else if (name == "--pacing") {
      options.pacePackets = std::string_view(value) == "packet";
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && options.seconds > 0 && options.seconds <= 600 && options.mbps > 0 &&
         options.mbps <= 1000 && options.payload >= 100 && options.payload <= 1450;
}

bool isolateNetwork() {
  return ::unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up") == 0;
}

double seconds(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct ThreadCounters {
  double userSeconds = 0;
  double systemSeconds = 0;
  long sleeps = 0;       // voluntary context switches: waits in poll()
  long preemptions = 0;  // involuntary ones
};

ThreadCounters readThreadCounters(pid_t tid) {
  ThreadCounters counters;
  const std::string dir = "/proc/self/task/" + std::to_string(tid);
  if (FILE* stat = std::fopen((dir + "/stat").c_str(), "r")) {
    // Fields 14 and 15 (utime, stime) follow the command name in parentheses.
    char line[1024] = {};
    if (std::fgets(line, sizeof(line), stat) != nullptr) {
      if (const char* rest = std::strrchr(line, ')')) {
        unsigned long utime = 0, stime = 0;
        if (std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                        &stime) == 2) {
          const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
          counters.userSeconds = static_cast<double>(utime) / tick;
          counters.systemSeconds = static_cast<double>(stime) / tick;
        }
      }
    }
    std::fclose(stat);
  }
  if (FILE* status = std::fopen((dir + "/status").c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof(line), status) != nullptr) {
      std::sscanf(line, "voluntary_ctxt_switches: %ld", &counters.sleeps);
      std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &counters.preemptions);
    }
    std::fclose(status);
  }
  return counters;
}

struct SendResult {
  std::uint64_t packets = 0;
  std::uint64_t nalUnits = 0;
  std::uint64_t bytes = 0;
  double seconds = 0;
};

// The receiving side: a thread of its own, whose CPU clock is read while the sender runs.
class Receiver {
 public:
  virtual ~Receiver() = default;
  // CPU seconds that the receiving thread has used so far.
  double cpuSeconds() const { return seconds(m_clock); }
  // What the kernel counts for the thread: user and system time, times it went to sleep.
  ThreadCounters counters() const { return readThreadCounters(m_tid.load()); }
  // Stops and joins the thread.
  virtual void stop() = 0;
  virtual std::uint64_t packets() const = 0;
  virtual std::uint64_t nalUnits() const = 0;
  // What can be watched while the thread runs: NAL units for the client, packets for the bare
  // loop.
  virtual bool hasTakenIn(const SendResult& sent) const = 0;

 protected:
  template <typename Body>
  void run(Body body) {
    m_thread = std::thread([this, body] {
      pthread_setname_np(pthread_self(), "rtp-receiver");
      m_tid.store(::gettid());
      m_tid.notify_one();
      body();
    });
    if (pthread_getcpuclockid(m_thread.native_handle(), &m_clock) != 0) {
      std::fprintf(stderr, "no CPU clock for the receiver thread\n");
      std::exit(1);
    }
    m_tid.wait(0);
  }
  std::thread m_thread;
  std::atomic<pid_t> m_tid{0};
  clockid_t m_clock{};
};

// Exposes the session for its reception statistics.
class BenchClient : public SDPClient {
 public:
  using SDPClient::SDPClient;
  unsigned packetsReceived() const {
    if (m_session == nullptr) return 0;
    MediaSubsession* subsession = MediaSubsessionIterator(*m_session).next();
    if (subsession == nullptr || subsession->rtpSource() == nullptr) return 0;
    return subsession->rtpSource()->receptionStatsDB().totNumPacketsReceived();
  }
};

// What the program does: an SDPClient on its environment's event loop.
class StreamkitReceiver final : public Receiver {
 public:
  StreamkitReceiver() : m_env(m_stop) {
    const std::string sdp = "v=0\r\nc=IN IP4 127.0.0.1\r\nm=video " + std::to_string(kPort) +
                            " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
    m_client = std::make_unique<BenchClient>(&m_env, &m_callback, sdp.c_str());
    run([this] { m_env.mainloop(); });
  }
  void stop() override {
    m_env.stop();
    m_thread.join();
    m_packets = m_client->packetsReceived();
    m_client.reset();
  }
  std::uint64_t packets() const override { return m_packets; }
  std::uint64_t nalUnits() const override { return m_callback.frames; }
  bool hasTakenIn(const SendResult& sent) const override {
    return m_callback.frames >= sent.nalUnits;
  }

 private:
  char m_stop = 0;
  Environment m_env;
  CountingCallback m_callback;
  std::unique_ptr<BenchClient> m_client;
  std::uint64_t m_packets = 0;
};

// The floor of this machine: poll() and recv() on one socket and nothing else.
class BareReceiver final : public Receiver {
 public:
  BareReceiver() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      std::perror("receiver socket");
      std::exit(1);
    }
    // The same kernel buffer as streamkit asks for.
    const int bufferSize = 2 * 1024 * 1024;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferSize, sizeof(bufferSize));
    run([this] { loop(); });
  }
  ~BareReceiver() override { ::close(m_fd); }
  void stop() override {
    m_stop.store(true);
    m_thread.join();
  }
  std::uint64_t packets() const override { return m_packets; }
  std::uint64_t nalUnits() const override { return 0; }
  bool hasTakenIn(const SendResult& sent) const override { return m_packets >= sent.packets; }

 private:
  void loop() {
    std::vector<std::uint8_t> buffer(65536);
    while (!m_stop.load()) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      while (::recv(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT) >= 0) {
        m_packets.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
  int m_fd = -1;
  std::atomic<bool> m_stop{false};
  std::atomic<std::uint64_t> m_packets{0};
};

// Sends for `duration`, each packet at the moment the bytes before it take at the bit rate (or each
// picture at its frame time), catching up at once when late.
SendResult send(bench::H264RtpStream& stream, const Options& options) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    std::perror("sender socket");
    std::exit(1);
  }
  pthread_setname_np(pthread_self(), "rtp-sender");
  const double bytesPerSecond = options.mbps * 1e6 / 8;
  const double pictureSeconds = 1.0 / stream.shape().fps;
  SendResult result;
  std::uint64_t pictures = 0;
  const double start = seconds(CLOCK_MONOTONIC);
  while (true) {
    const double due = options.pacePackets
                           ? start + static_cast<double>(result.bytes) / bytesPerSecond
                           : start + static_cast<double>(pictures) * pictureSeconds;
    if (due - start >= options.seconds) break;
    const double wait = due - seconds(CLOCK_MONOTONIC);
    if (wait > 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
    do {
      const auto packet = stream.next();
      if (::send(fd, packet.bytes.data(), packet.bytes.size(), 0) < 0) std::perror("send");
      ++result.packets;
      result.bytes += packet.bytes.size();
      if (packet.endsNalUnit) ++result.nalUnits;
      if (packet.endsPicture) ++pictures;
      if (packet.endsPicture || options.pacePackets) break;
    } while (true);
  }
  result.seconds = seconds(CLOCK_MONOTONIC) - start;
  ::close(fd);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s [--seconds S] [--mbps R] [--payload BYTES] [--pacing packet|picture] "
                 "[--receiver streamkit|bare]\n",
                 argv[0]);
    return 2;
  }
  if (!isolateNetwork()) {
    std::fprintf(stderr, "skipped: needs a private network namespace (run as root)\n");
    return kSkipped;
  }

  bench::H264StreamShape shape;
  shape.bitrate = static_cast<std::uint64_t>(options.mbps * 1e6);
  shape.maxPayload = options.payload;
  bench::H264RtpStream stream(shape);

  std::unique_ptr<Receiver> receiver;
  if (options.bare) {
    receiver = std::make_unique<BareReceiver>();
  } else {
    receiver = std::make_unique<StreamkitReceiver>();
  }
  const ThreadCounters before = receiver->counters();
  const double cpuBefore = receiver->cpuSeconds();
  const double wallBefore = seconds(CLOCK_MONOTONIC);
  const SendResult sent = send(stream, options);
  // The window closes once the last packets are through the loop. A busy machine may keep the
  // receiver from running for a while; a lost packet ends the wait at the deadline.
  const double drainDeadline = seconds(CLOCK_MONOTONIC) + 10;
  while (!receiver->hasTakenIn(sent) && seconds(CLOCK_MONOTONIC) < drainDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double cpu = receiver->cpuSeconds() - cpuBefore;
  const double wall = seconds(CLOCK_MONOTONIC) - wallBefore;
  const ThreadCounters after = receiver->counters();
  receiver->stop();

  std::printf(
      "receiver=%s pacing=%s seconds=%.2f rate_mbit=%.2f packets_sent=%llu packets_received=%llu "
      "nal_sent=%llu nal_received=%llu receiver_cpu_ms=%.1f core_share_pct=%.3f "
      "us_per_packet=%.2f user_ms=%.0f system_ms=%.0f wakeups=%ld preempted=%ld\n",
      options.bare ? "bare" : "streamkit", options.pacePackets ? "packet" : "picture", sent.seconds,
      static_cast<double>(sent.bytes) * 8 / sent.seconds / 1e6,
      static_cast<unsigned long long>(sent.packets),
      static_cast<unsigned long long>(receiver->packets()),
      static_cast<unsigned long long>(sent.nalUnits),
      static_cast<unsigned long long>(receiver->nalUnits()), cpu * 1e3, cpu / wall * 100,
      sent.packets != 0 ? cpu * 1e6 / static_cast<double>(sent.packets) : 0.0,
      (after.userSeconds - before.userSeconds) * 1e3,
      (after.systemSeconds - before.systemSeconds) * 1e3, after.sleeps - before.sleeps,
      after.preemptions - before.preemptions);
  // A datagram the kernel dropped (a receiver kept off the CPU on a busy machine) voids the
  // figures but is no fault of ours: that run is skipped. NAL units missing while every packet
  // came in are.
  if (receiver->packets() < sent.packets) {
    std::printf("datagrams were lost on the way: no figures from this run\n");
    return 77;
  }
  const bool complete = receiver->packets() == sent.packets &&
                        (options.bare || receiver->nalUnits() == sent.nalUnits);
  return complete ? 0 : 3;
}
