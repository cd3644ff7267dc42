#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "rtc_base/synchronization/mutex.h"
#include "transport/scoped_fd.h"
#include "transport/udp_address.h"

namespace webrtc::internal {

// One thread serving the UDP sockets of the shared transport: every viewer's
// ICE, DTLS, SCTP, RTCP and media go through the same few sockets (one per
// local address) and the same thread, so that a viewer costs no thread, no
// socket and no poll of its own.
//
// Datagrams are read in batches (recvmmsg) and handed to the receive handler
// on the loop thread. Datagrams queued with Send() on the loop thread go out
// in batches (sendmmsg) when the current task or receive batch ends, or
// earlier when the batch is full. Tasks and timers run on the loop thread in
// order.
class UdpSocketLoop {
 public:
  struct LocalSocket {
    int id = 0;
    UdpAddress address;  // bound address and port
  };
  using ReceiveHandler = std::function<void(const LocalSocket& socket,
                                            const UdpAddress& from,
                                            std::span<const uint8_t> data)>;
  using TimerId = uint64_t;

  // Binds one socket per address (IPv4 or IPv6 literal), each on the first
  // free port of [min_port, max_port], starts the thread. Fails when no
  // address could be bound.
  static std::unique_ptr<UdpSocketLoop> Create(
      const std::vector<std::string>& addresses,
      int min_port,
      int max_port,
      ReceiveHandler handler,
      std::string* error);
  // Stops the thread (pending tasks are dropped) and closes the sockets.
  ~UdpSocketLoop();
  UdpSocketLoop(const UdpSocketLoop&) = delete;
  UdpSocketLoop& operator=(const UdpSocketLoop&) = delete;

  const std::vector<LocalSocket>& sockets() const;
  bool IsCurrent() const;

  // Any thread.
  void Post(std::function<void()> task);
  TimerId PostDelayed(int64_t delay_ms, std::function<void()> task);
  // Loop thread: a timer that has not run yet never runs.
  void Cancel(TimerId timer);

  // Loop thread: queues a copy of the datagram.
  void Send(int socket_id, const UdpAddress& to, std::span<const uint8_t> data);
  // Loop thread: queues a datagram that `write` puts straight into the send
  // batch, with no buffer in between: `write(std::span<uint8_t> room)` gets
  // kWriteRoom bytes and returns the datagram's size (0 sends nothing).
  template <typename Write>
  void SendWritten(int socket_id, const UdpAddress& to, Write&& write) {
    const std::span<uint8_t> room = ReserveSlot(socket_id, to);
    if (!room.empty())
      CommitSlot(socket_id, write(room));
  }
  // Loop thread: sends what is queued now.
  void Flush();
  // Loop thread: the monotonic clock (rtc::TimeMillis) read once when the
  // loop woke up for the current receive batches, tasks and timers, so that
  // the per-packet path needs no clock read of its own.
  int64_t batch_time_ms() const;

  struct Counters {
    uint64_t datagrams_received = 0;
    uint64_t datagrams_sent = 0;
    uint64_t send_calls = 0;       // sendmmsg calls
    uint64_t send_dropped = 0;     // socket buffer full or send error
    uint64_t receive_calls = 0;    // recvmmsg calls that returned data
    uint64_t receive_dropped = 0;  // larger than the receive buffer
  };
  Counters counters() const;  // any thread

  static constexpr size_t kReceiveBatch = 32;
  static constexpr size_t kReceiveBufferSize = 2048;
  static constexpr size_t kSendBatch = 64;
  static constexpr size_t kMaxDatagramSize = 65507;
  // Room for one media packet, with its SRTP overhead, beyond an Ethernet MTU.
  static constexpr size_t kWriteRoom = 2048;
  // Asked for each socket; the kernel may give less (net.core.rmem_max).
  static constexpr int kSocketBufferSize = 4 * 1024 * 1024;

 private:
  struct Timer {
    int64_t deadline_us = 0;
    TimerId id = 0;
  };
  // Orders the heap so that the earliest deadline, then the earliest posted,
  // is on top.
  struct TimerIsLater {
    bool operator()(const Timer& a, const Timer& b) const {
      return a.deadline_us != b.deadline_us ? a.deadline_us > b.deadline_us
                                            : a.id > b.id;
    }
  };
  struct PendingTimer {
    Timer timer;
    std::function<void()> task;
  };
  struct SendSlot {
    UdpAddress to;
    std::vector<uint8_t> data;  // grows, never shrinks: reused by batches
    size_t length = 0;
  };
  struct SendQueue {
    std::vector<SendSlot> slots;  // kSendBatch, reused
    size_t count = 0;
  };

  explicit UdpSocketLoop(ReceiveHandler handler);
  bool Bind(const std::string& ip,
            int min_port,
            int max_port,
            std::string* error);
  void Start();
  void Wake();

  // Loop thread: the next slot of the socket's batch, empty (and counted as
  // a loss) when the datagram cannot be sent; CommitSlot queues `length`
  // bytes of it (0: nothing).
  std::span<uint8_t> ReserveSlot(int socket_id, const UdpAddress& to);
  void CommitSlot(int socket_id, size_t length);
  bool CanSendTo(int socket_id, const UdpAddress& to, size_t size);
  // Loop thread.
  void Run();
  int NextTimeoutMs();
  void RunTasks();
  void RunDueTimers();
  void TakePostedTimers();
  void DropCancelledTimers();
  void ReceiveBatch(size_t socket_index);
  void FlushSocket(size_t socket_index);
  // Counts losses and logs them at most once a second.
  void NoteLoss(const char* what, uint64_t count, int error);

  const ReceiveHandler handler_;
  std::vector<LocalSocket> sockets_;  // index == LocalSocket::id
  std::vector<ScopedFd> socket_fds_;
  ScopedFd epoll_fd_;
  ScopedFd wake_fd_;

  Mutex mutex_;
  std::vector<std::function<void()>> tasks_ RTC_GUARDED_BY(mutex_);
  std::vector<PendingTimer> posted_timers_ RTC_GUARDED_BY(mutex_);
  std::atomic<bool> wake_pending_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<TimerId> next_timer_id_{1};
  std::atomic<std::thread::id> loop_thread_id_{};

  // Loop thread only.
  std::vector<std::function<void()>> running_tasks_;  // swapped with tasks_
  int64_t wake_time_us_ = 0;
  uint64_t unreported_losses_ = 0;
  int64_t last_loss_log_us_ = 0;
  std::vector<Timer> timer_heap_;
  std::unordered_map<TimerId, std::function<void()>> timer_tasks_;
  std::vector<uint8_t> receive_buffer_;  // kReceiveBatch x kReceiveBufferSize
  std::array<mmsghdr, kReceiveBatch> receive_headers_{};
  std::array<iovec, kReceiveBatch> receive_iovecs_{};
  std::array<sockaddr_storage, kReceiveBatch> receive_names_{};
  std::vector<SendQueue> send_queues_;  // one per socket
  std::array<mmsghdr, kSendBatch> send_headers_{};
  std::array<iovec, kSendBatch> send_iovecs_{};

  std::atomic<uint64_t> datagrams_received_{0};
  std::atomic<uint64_t> datagrams_sent_{0};
  std::atomic<uint64_t> send_calls_{0};
  std::atomic<uint64_t> send_dropped_{0};
  std::atomic<uint64_t> receive_calls_{0};
  std::atomic<uint64_t> receive_dropped_{0};

  // Last: started once everything above exists, joined first.
  std::thread thread_;
};

}  // namespace webrtc::internal
