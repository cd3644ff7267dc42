/*
 * Runs one thread around epoll that receives on a fixed set of UDP sockets, runs posted tasks and
 * runs timers, with sends batched per socket. Create binds every given address before Start, so
 * the socket, descriptor and send-queue vectors, all indexed by socket id, are complete when the
 * thread begins. Each pass of Run hands every received datagram to the handler, then runs queued
 * tasks, then due timers. Sends from any of these land in per-socket queues that go out with
 * sendmmsg after every task, timer and receive batch, or as soon as a queue fills. Other threads
 * reach the loop only through Post and PostDelayed, which append under mutex_ and write the
 * eventfd. Timers live in a deadline heap plus a map from id to task, and cancelling only erases
 * the map entry.
 */
#include "transport/udp_socket_loop.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace webrtc::internal {
namespace {

// Sockets are tagged with their index plus one, so socket 0 does not collide with the wake tag.
constexpr uint64_t kWakeEventTag = 0;  // epoll tag; sockets are index + 1
constexpr size_t kMaxEpollEvents = 16;
// Caps the epoll timeout at one hour, so a far deadline still fits the int that epoll_wait takes.
constexpr int64_t kMaxWaitMs = 3'600'000;
// A heap holding this many more cancelled timers than live ones is rebuilt.
constexpr size_t kTimerHeapSlack = 64;

// Asks for big socket buffers: a burst of media for many viewers must not
// overflow them. The forced variant works only with CAP_NET_ADMIN; otherwise
// the kernel caps the plain one at its net.core limits.
void RaiseBuffer(int fd, int forced_option, int option) {
  const int size = UdpSocketLoop::kSocketBufferSize;
  if (setsockopt(fd, SOL_SOCKET, forced_option, &size, sizeof(size)) != 0)
    setsockopt(fd, SOL_SOCKET, option, &size, sizeof(size));
}

int BufferSize(int fd, int option) {
  int size = 0;
  socklen_t length = sizeof(size);
  getsockopt(fd, SOL_SOCKET, option, &size, &length);
  return size;
}

void LogBufferSizesOnce(int fd) {
  // Logs only for the first socket bound in the process; later sockets make the same requests.
  static std::once_flag logged;
  std::call_once(logged, [fd] {
    RTC_LOG(LS_INFO) << "UDP socket buffers: asked "
                     << UdpSocketLoop::kSocketBufferSize
                     << " bytes, the kernel gave receive "
                     << BufferSize(fd, SO_RCVBUF) << ", send "
                     << BufferSize(fd, SO_SNDBUF);
  });
}

std::string ErrnoText(int error) {
  return std::string(std::strerror(error)) + " (errno " +
         std::to_string(error) + ")";
}

}  // namespace

std::unique_ptr<UdpSocketLoop> UdpSocketLoop::Create(
    const std::vector<std::string>& addresses,
    int min_port,
    int max_port,
    ReceiveHandler handler,
    std::string* error) {
  // A null error is redirected, so the code below can write it unconditionally.
  std::string ignored;
  if (!error)
    error = &ignored;
  std::unique_ptr<UdpSocketLoop> loop(new UdpSocketLoop(std::move(handler)));
  if (!loop->epoll_fd_.valid() || !loop->wake_fd_.valid()) {
    *error = "cannot create the event descriptors: " + ErrnoText(errno);
    return nullptr;
  }
  // A failing address only warns, and Create fails only when none was bound, with every reason
  // joined by "; ". An empty address list gives "no UDP address could be bound (none given)".
  std::string failures;
  for (const std::string& address : addresses) {
    std::string why;
    if (!loop->Bind(address, min_port, max_port, &why)) {
      RTC_LOG(LS_WARNING) << "UDP transport: " << why;
      failures += (failures.empty() ? "" : "; ") + why;
    }
  }
  if (loop->sockets_.empty()) {
    *error =
        "no UDP address could be bound" +
        (failures.empty() ? std::string(" (none given)") : ": " + failures);
    return nullptr;
  }
  // Started only after every Bind, so sockets_ is complete before the thread reads it.
  loop->Start();
  return loop;
}

UdpSocketLoop::UdpSocketLoop(ReceiveHandler handler)
    : handler_(std::move(handler)),
      epoll_fd_(epoll_create1(EPOLL_CLOEXEC)),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      receive_buffer_(kReceiveBatch * kReceiveBufferSize) {
  for (size_t i = 0; i < kReceiveBatch; ++i) {
    receive_iovecs_[i] = {receive_buffer_.data() + i * kReceiveBufferSize,
                          kReceiveBufferSize};
    // The headers point at this object's own arrays, so the object must stay where it was built;
    // Create allocates it once on the heap.
    msghdr& header = receive_headers_[i].msg_hdr;
    header.msg_name = &receive_names_[i];
    header.msg_iov = &receive_iovecs_[i];
    header.msg_iovlen = 1;
  }
  // If either descriptor failed, Create reports it and discards the object, so registration is
  // skipped.
  if (epoll_fd_.valid() && wake_fd_.valid()) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeEventTag;
    epoll_ctl(epoll_fd_.get(), EPOLL_CTL_ADD, wake_fd_.get(), &event);
  }
}

UdpSocketLoop::~UdpSocketLoop() {
  RTC_CHECK(!IsCurrent()) << "the loop cannot be destroyed from its own thread";
  // Set before the wake, so Run sees it when epoll_wait returns and leaves.
  stopping_.store(true, std::memory_order_release);
  if (thread_.joinable()) {
    const uint64_t one = 1;
    // A full counter only means that a wake-up is already pending.
    [[maybe_unused]] const ssize_t written =
        write(wake_fd_.get(), &one, sizeof(one));
    thread_.join();
  }
  // Pending work is dropped; its captures are destroyed here, outside the
  // lock, in case one of them posts again.
  std::vector<std::function<void()>> tasks;
  std::vector<PendingTimer> timers;
  {
    MutexLock lock(&mutex_);
    tasks.swap(tasks_);
    timers.swap(posted_timers_);
  }
  // The thread is joined, so these loop-only members need no lock.
  timer_tasks_.clear();
}

bool UdpSocketLoop::Bind(const std::string& ip,
                         int min_port,
                         int max_port,
                         std::string* error) {
  // Port 0 only checks the text here; the real port is set on each attempt below.
  std::optional<UdpAddress> address = UdpAddress::FromIpAndPort(ip, 0);
  if (!address) {
    *error = "\"" + ip + "\" is not an IP address";
    return false;
  }
  int first = 0;
  int last = 0;
  // The full range leaves first and last at 0, a single bind to port 0 where the kernel picks.
  // Otherwise ports are clamped to [1, 65535]: min 0 with max 100 tries 1 through 100, and min 200
  // with max 100 is rejected as empty.
  if (min_port > 0 || max_port < 65535) {
    first = std::max(min_port, 1);
    last = std::min(max_port, 65535);
    if (first > last) {
      *error = "empty port range [" + std::to_string(min_port) + ", " +
               std::to_string(max_port) + "] for " + ip;
      return false;
    }
  }
  ScopedFd fd(
      socket(address->family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    *error = "cannot open a UDP socket for " + ip + ": " + ErrnoText(errno);
    return false;
  }
  if (address->family() == AF_INET6) {
    const int one = 1;
    // The IPv6 socket takes IPv6 traffic only, leaving IPv4 to sockets bound to IPv4 addresses.
    setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
  }
  RaiseBuffer(fd.get(), SO_RCVBUFFORCE, SO_RCVBUF);
  RaiseBuffer(fd.get(), SO_SNDBUFFORCE, SO_SNDBUF);

  bool bound = false;
  int bind_error = 0;
  // Walks the range upward and moves on only when a port is taken; any other error ends the
  // search. With min 50000, max 50002 and 50000 taken, the socket ends on 50001.
  for (int port = first; port <= last; ++port) {
    address = UdpAddress::FromIpAndPort(ip, static_cast<uint16_t>(port));
    if (bind(fd.get(), address->sockaddr_ptr(), address->sockaddr_length()) ==
        0) {
      bound = true;
      break;
    }
    bind_error = errno;
    if (bind_error != EADDRINUSE)
      break;
  }
  if (!bound) {
    *error = "cannot bind " + ip +
             (first == 0 ? std::string(" on any port")
                         : " on a port of [" + std::to_string(first) + ", " +
                               std::to_string(last) + "]") +
             ": " + ErrnoText(bind_error);
    return false;
  }
  sockaddr_storage name{};
  socklen_t name_length = sizeof(name);
  // Reads back the port the kernel picked when port 0 was bound.
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&name), &name_length);
  std::optional<UdpAddress> local =
      UdpAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&name), name_length);
  if (!local) {
    *error = "cannot read the bound address of " + ip;
    return false;
  }
  // The index is taken before the push, so the id equals the position in sockets_, socket_fds_ and
  // send_queues_, which grow together below.
  const size_t index = sockets_.size();
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = index + 1;
  if (epoll_ctl(epoll_fd_.get(), EPOLL_CTL_ADD, fd.get(), &event) != 0) {
    *error = "cannot poll the socket of " + ip + ": " + ErrnoText(errno);
    return false;
  }
  LogBufferSizesOnce(fd.get());
  RTC_LOG(LS_INFO) << "UDP transport bound " << local->ToString();
  sockets_.push_back(LocalSocket{static_cast<int>(index), *local});
  socket_fds_.push_back(std::move(fd));
  SendQueue queue;
  // Sized once to kSendBatch; CommitSlot flushes before count could pass it.
  queue.slots.resize(kSendBatch);
  send_queues_.push_back(std::move(queue));
  return true;
}

void UdpSocketLoop::Start() {
  thread_ = std::thread([this] {
    // The thread records its own id; until it does, IsCurrent is false on every thread.
    pthread_setname_np(pthread_self(), "transport");
    loop_thread_id_.store(std::this_thread::get_id(),
                          std::memory_order_release);
    Run();
  });
}

const std::vector<UdpSocketLoop::LocalSocket>& UdpSocketLoop::sockets() const {
  return sockets_;
}

bool UdpSocketLoop::IsCurrent() const {
  return loop_thread_id_.load(std::memory_order_acquire) ==
         std::this_thread::get_id();
}

void UdpSocketLoop::Wake() {
  // Only the first caller since the loop reset wake_pending_ writes; later posts ride on the
  // wake-up already pending.
  if (wake_pending_.exchange(true, std::memory_order_acq_rel))
    return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written =
      write(wake_fd_.get(), &one, sizeof(one));
}

void UdpSocketLoop::Post(std::function<void()> task) {
  {
    MutexLock lock(&mutex_);
    tasks_.push_back(std::move(task));
  }
  // The loop looks at its queue before it sleeps again.
  if (!IsCurrent())
    Wake();
}

UdpSocketLoop::TimerId UdpSocketLoop::PostDelayed(int64_t delay_ms,
                                                  std::function<void()> task) {
  // Ids come from one atomic counter, so they are unique across threads.
  const TimerId id = next_timer_id_.fetch_add(1, std::memory_order_relaxed);
  // A negative delay counts as zero; a 10 ms delay at 5,000,000 µs gives a deadline of 5,010,000
  // µs.
  const Timer timer{rtc::TimeMicros() + std::max<int64_t>(delay_ms, 0) * 1000,
                    id};
  // On the loop thread the timer enters the heap directly; from elsewhere it waits in
  // posted_timers_ until NextTimeoutMs or RunDueTimers takes it.
  if (IsCurrent()) {
    timer_tasks_.emplace(id, std::move(task));
    timer_heap_.push_back(timer);
    std::push_heap(timer_heap_.begin(), timer_heap_.end(), TimerIsLater());
    return id;
  }
  {
    MutexLock lock(&mutex_);
    posted_timers_.push_back(PendingTimer{timer, std::move(task)});
  }
  Wake();
  return id;
}

void UdpSocketLoop::Cancel(TimerId timer) {
  RTC_DCHECK(IsCurrent());
  // A timer posted from another thread may still wait in the hand-over list.
  TakePostedTimers();
  // Only the task goes; its heap entry stays and is skipped when it surfaces. An unknown or
  // already fired id changes nothing.
  timer_tasks_.erase(timer);
  // With 100 live timers the heap is rebuilt once it holds more than 164 entries.
  if (timer_heap_.size() > timer_tasks_.size() + kTimerHeapSlack)
    DropCancelledTimers();
}

void UdpSocketLoop::TakePostedTimers() {
  std::vector<PendingTimer> posted;
  {
    MutexLock lock(&mutex_);
    if (posted_timers_.empty())
      return;
    posted.swap(posted_timers_);
  }
  for (PendingTimer& pending : posted) {
    timer_tasks_.emplace(pending.timer.id, std::move(pending.task));
    timer_heap_.push_back(pending.timer);
    std::push_heap(timer_heap_.begin(), timer_heap_.end(), TimerIsLater());
  }
}

void UdpSocketLoop::DropCancelledTimers() {
  std::erase_if(timer_heap_, [this](const Timer& timer) {
    return !timer_tasks_.contains(timer.id);
  });
  std::make_heap(timer_heap_.begin(), timer_heap_.end(), TimerIsLater());
}

bool UdpSocketLoop::CanSendTo(int socket_id,
                              const UdpAddress& to,
                              size_t size) {
  if (socket_id >= 0 && static_cast<size_t>(socket_id) < send_queues_.size() &&
      !to.IsNil() && size <= kMaxDatagramSize) {
    return true;
  }
  // Rejected sends are counted as drops and reported like send losses.
  send_dropped_.fetch_add(1, std::memory_order_relaxed);
  NoteLoss("not sendable (no such socket, no address or too large)", 1, 0);
  return false;
}

void UdpSocketLoop::Send(int socket_id,
                         const UdpAddress& to,
                         std::span<const uint8_t> data) {
  RTC_DCHECK(IsCurrent());
  if (!CanSendTo(socket_id, to, data.size()))
    return;
  SendQueue& queue = send_queues_[static_cast<size_t>(socket_id)];
  // The next free slot is at count; its buffer only grows and is reused by later sends.
  SendSlot& slot = queue.slots[queue.count];
  slot.to = to;
  if (slot.data.size() < data.size())
    slot.data.resize(data.size());
  std::copy(data.begin(), data.end(), slot.data.begin());
  CommitSlot(socket_id, data.size());
}

std::span<uint8_t> UdpSocketLoop::ReserveSlot(int socket_id,
                                              const UdpAddress& to) {
  RTC_DCHECK(IsCurrent());
  // Hands out kWriteRoom bytes of the next slot to fill in place. Nothing counts until CommitSlot
  // gets the length written, and no other send on this socket may come between the two, since both
  // use the slot at count. An empty span means the send was refused.
  if (!CanSendTo(socket_id, to, kWriteRoom))
    return {};
  SendQueue& queue = send_queues_[static_cast<size_t>(socket_id)];
  SendSlot& slot = queue.slots[queue.count];
  slot.to = to;
  if (slot.data.size() < kWriteRoom)
    slot.data.resize(kWriteRoom);
  return slot.data;
}

void UdpSocketLoop::CommitSlot(int socket_id, size_t length) {
  // Length 0 abandons a reservation: count does not move, and the slot is reused.
  if (length == 0)
    return;
  SendQueue& queue = send_queues_[static_cast<size_t>(socket_id)];
  RTC_DCHECK_LE(length, queue.slots[queue.count].data.size());
  queue.slots[queue.count++].length = length;
  // A full queue is sent at once, so count stays below kSendBatch and the next slot index is
  // always valid.
  if (queue.count == kSendBatch)
    FlushSocket(static_cast<size_t>(socket_id));
}

void UdpSocketLoop::Flush() {
  RTC_DCHECK(IsCurrent());
  for (size_t i = 0; i < send_queues_.size(); ++i)
    FlushSocket(i);
}

void UdpSocketLoop::FlushSocket(size_t socket_index) {
  SendQueue& queue = send_queues_[socket_index];
  const size_t count = queue.count;
  if (count == 0)
    return;
  // Reset first: the slots are read below, and the next send reuses them from index 0.
  queue.count = 0;
  for (size_t i = 0; i < count; ++i) {
    SendSlot& slot = queue.slots[i];
    // send_iovecs_ and send_headers_ are shared by all sockets and refilled on each flush.
    send_iovecs_[i] = {slot.data.data(), slot.length};
    msghdr& header = send_headers_[i].msg_hdr;
    header = msghdr{};
    // sendmmsg only reads the name.
    header.msg_name = const_cast<sockaddr*>(slot.to.sockaddr_ptr());
    header.msg_namelen = slot.to.sockaddr_length();
    header.msg_iov = &send_iovecs_[i];
    header.msg_iovlen = 1;
  }
  const int fd = socket_fds_[socket_index].get();
  size_t offset = 0;
  uint64_t calls = 0;
  uint64_t dropped = 0;
  int last_error = 0;
  // For example, 8 queued datagrams where the first call sends 3 and the second meets EAGAIN: 2
  // calls, 3 sent, 5 dropped.
  while (offset < count) {
    ++calls;
    const int sent =
        sendmmsg(fd, &send_headers_[offset],
                 static_cast<unsigned>(count - offset), MSG_DONTWAIT);
    if (sent > 0) {
      offset += static_cast<size_t>(sent);
      continue;
    }
    // A return of 0 sets no errno; it is treated as a failure of the next datagram, which is
    // skipped, so the loop always advances.
    const int error = sent < 0 ? errno : 0;
    if (error == EINTR)
      continue;
    last_error = error;
    if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS) {
      // The socket buffer is full: the rest would fail the same way. Real-time
      // data is dropped, never queued for later.
      dropped += count - offset;
      break;
    }
    // This one datagram cannot go (no route, not permitted, wrong family):
    // skip it and send the others.
    ++dropped;
    ++offset;
  }
  send_calls_.fetch_add(calls, std::memory_order_relaxed);
  datagrams_sent_.fetch_add(count - dropped, std::memory_order_relaxed);
  if (dropped > 0) {
    send_dropped_.fetch_add(dropped, std::memory_order_relaxed);
    NoteLoss("not sent", dropped, last_error);
  }
}

void UdpSocketLoop::NoteLoss(const char* what, uint64_t count, int error) {
  unreported_losses_ += count;
  // Losses are summed and reported at most once per second of loop time; a last_loss_log_us_ of 0
  // means none has been reported yet.
  if (last_loss_log_us_ != 0 && wake_time_us_ - last_loss_log_us_ < 1'000'000)
    return;
  RTC_LOG(LS_WARNING) << "UDP transport: " << unreported_losses_
                      << " datagrams lost since the last report, the latest "
                      << what
                      << (error != 0 ? ": " + ErrnoText(error) : std::string());
  unreported_losses_ = 0;
  // At least 1, so a report made at time 0 is not mistaken for none.
  last_loss_log_us_ = std::max<int64_t>(wake_time_us_, 1);
}

int64_t UdpSocketLoop::batch_time_ms() const {
  RTC_DCHECK(IsCurrent());
  // Set once per epoll wake, so every handler, task and timer of one pass sees the same time,
  // truncated to whole milliseconds.
  return wake_time_us_ / 1000;
}

UdpSocketLoop::Counters UdpSocketLoop::counters() const {
  Counters counters;
  // Relaxed loads: each counter is exact by itself, but together they are not one snapshot.
  counters.datagrams_received =
      datagrams_received_.load(std::memory_order_relaxed);
  counters.datagrams_sent = datagrams_sent_.load(std::memory_order_relaxed);
  counters.send_calls = send_calls_.load(std::memory_order_relaxed);
  counters.send_dropped = send_dropped_.load(std::memory_order_relaxed);
  counters.receive_calls = receive_calls_.load(std::memory_order_relaxed);
  counters.receive_dropped = receive_dropped_.load(std::memory_order_relaxed);
  return counters;
}

void UdpSocketLoop::Run() {
  std::array<epoll_event, kMaxEpollEvents> events{};
  // Each pass waits for I/O or the next deadline, handles the ready descriptors, then posted
  // tasks, then due timers.
  while (!stopping_.load(std::memory_order_acquire)) {
    const int count =
        epoll_wait(epoll_fd_.get(), events.data(),
                   static_cast<int>(events.size()), NextTimeoutMs());
    // EINTR continues the pass with no events, still running tasks and timers. Any other failure
    // ends the thread, after which posted tasks and timers never run.
    if (count < 0 && errno != EINTR) {
      RTC_LOG(LS_ERROR) << "UDP transport: epoll_wait failed: "
                        << ErrnoText(errno) << "; the loop stops";
      return;
    }
    wake_time_us_ = rtc::TimeMicros();
    for (int i = 0; i < count; ++i) {
      if (stopping_.load(std::memory_order_acquire))
        return;
      // Sockets are level-triggered, so one with more than kReceiveBatch datagrams waiting is
      // reported again on the next wait.
      if (events[i].data.u64 == kWakeEventTag) {
        uint64_t value = 0;
        [[maybe_unused]] const ssize_t got =
            read(wake_fd_.get(), &value, sizeof(value));
        // Reset before the queue is taken, so that a task posted after that
        // wakes the loop again.
        wake_pending_.store(false, std::memory_order_release);
      } else {
        ReceiveBatch(static_cast<size_t>(events[i].data.u64 - 1));
      }
    }
    RunTasks();
    RunDueTimers();
  }
}

int UdpSocketLoop::NextTimeoutMs() {
  {
    MutexLock lock(&mutex_);
    // Queued tasks mean no sleep at all.
    if (!tasks_.empty())
      return 0;
  }
  TakePostedTimers();
  // Cancelled timers on top must not wake the loop.
  while (!timer_heap_.empty() &&
         !timer_tasks_.contains(timer_heap_.front().id)) {
    std::pop_heap(timer_heap_.begin(), timer_heap_.end(), TimerIsLater());
    timer_heap_.pop_back();
  }
  // -1 makes epoll_wait wait for descriptors only.
  if (timer_heap_.empty())
    return -1;
  // With 1,500 µs left the wait is 2 ms; a deadline an hour or more away waits kMaxWaitMs.
  const int64_t wait_us = timer_heap_.front().deadline_us - rtc::TimeMicros();
  if (wait_us <= 0)
    return 0;
  // Rounded up: waking early would only spin until the deadline.
  return static_cast<int>(std::min((wait_us + 999) / 1000, kMaxWaitMs));
}

void UdpSocketLoop::RunTasks() {
  {
    MutexLock lock(&mutex_);
    if (tasks_.empty())
      return;
    // Swapped out under the lock so that tasks can Post without deadlock; what they post lands in
    // tasks_ for the next pass.
    running_tasks_.swap(tasks_);
  }
  for (std::function<void()>& task : running_tasks_) {
    // Once stopping, the remaining tasks do not run; clear below destroys them.
    if (stopping_.load(std::memory_order_acquire))
      break;
    task();
    // Each task's sends go out before the next task runs.
    Flush();
  }
  running_tasks_.clear();
}

void UdpSocketLoop::RunDueTimers() {
  TakePostedTimers();
  // Deadlines are compared with the wake time, not a fresh clock.
  const int64_t now_us = wake_time_us_;
  // Timers posted by these ones wait for the next pass, so that sockets and
  // tasks get their turn even when a timer re-arms itself without delay.
  size_t budget = timer_heap_.size();
  while (budget-- > 0 && !timer_heap_.empty() &&
         timer_heap_.front().deadline_us <= now_us &&
         !stopping_.load(std::memory_order_acquire)) {
    std::pop_heap(timer_heap_.begin(), timer_heap_.end(), TimerIsLater());
    const TimerId id = timer_heap_.back().id;
    timer_heap_.pop_back();
    const auto found = timer_tasks_.find(id);
    if (found == timer_tasks_.end())
      continue;  // cancelled
    // Moved out and erased before the call, so the task can cancel other timers or post itself
    // again.
    std::function<void()> task = std::move(found->second);
    timer_tasks_.erase(found);
    task();
    Flush();
  }
}

void UdpSocketLoop::ReceiveBatch(size_t socket_index) {
  for (mmsghdr& header : receive_headers_) {
    // recvmmsg overwrites the name lengths and flags, so they are reset for every batch.
    header.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
    header.msg_hdr.msg_flags = 0;
    header.msg_len = 0;
  }
  const int count =
      recvmmsg(socket_fds_[socket_index].get(), receive_headers_.data(),
               kReceiveBatch, MSG_DONTWAIT, nullptr);
  // EAGAIN after a readiness report is expected, for example when an earlier batch already drained
  // the socket; only other errors are logged.
  if (count <= 0) {
    if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK &&
        errno != EINTR) {
      RTC_LOG(LS_WARNING) << "UDP transport: receive on "
                          << sockets_[socket_index].address.ToString()
                          << " failed: " << ErrnoText(errno);
    }
    return;
  }
  receive_calls_.fetch_add(1, std::memory_order_relaxed);
  datagrams_received_.fetch_add(static_cast<uint64_t>(count),
                                std::memory_order_relaxed);
  const LocalSocket& socket = sockets_[socket_index];
  uint64_t truncated = 0;
  // The span points into the shared receive buffer and holds only during the call; the next batch
  // overwrites it.
  for (int i = 0; i < count && handler_; ++i) {
    const msghdr& header = receive_headers_[static_cast<size_t>(i)].msg_hdr;
    // A datagram larger than kReceiveBufferSize arrives cut; it is counted as lost, not handed on.
    if (header.msg_flags & MSG_TRUNC) {
      ++truncated;
      continue;
    }
    const std::optional<UdpAddress> from = UdpAddress::FromSockaddr(
        static_cast<const sockaddr*>(header.msg_name), header.msg_namelen);
    // Source addresses of other families are skipped.
    if (!from)
      continue;
    handler_(socket, *from,
             std::span<const uint8_t>(
                 receive_buffer_.data() +
                     static_cast<size_t>(i) * kReceiveBufferSize,
                 receive_headers_[static_cast<size_t>(i)].msg_len));
  }
  if (truncated > 0) {
    receive_dropped_.fetch_add(truncated, std::memory_order_relaxed);
    NoteLoss("received larger than the receive buffer", truncated, 0);
  }
  // Replies the handler queued go out before the next descriptor is handled.
  Flush();
}

}  // namespace webrtc::internal
