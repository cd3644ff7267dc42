/*
 * Runs an epoll loop for the thread that owns the server. PhysicalSocket objects register to get a
 * numeric id, and that id goes into each epoll entry; Wait turns ready events back into OnReadable
 * and OnWritable calls through it. An eventfd registered under id 0 lets any thread end a Wait
 * early through WakeUp, and Wait drains it so the next call blocks again. CreateSocket makes
 * non-blocking IPv4 or IPv6 stream and datagram descriptors and gives the wrapping socket to the
 * caller. The destructor expects every registered socket to be gone.
 */
#include "rtc_base/physical_socket_server.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/physical_socket.h"

namespace rtc {
namespace {

// Epoll data value that marks the eventfd; Wait tells it apart from socket ids by this value.
constexpr uint64_t kWakeUpId = 0;
// Events taken per epoll_wait call; further ready descriptors are left for the next Wait.
constexpr int kMaxEventsPerWait = 64;

// Rounds up, so that a wait shorter than a millisecond does not turn into a
// busy loop.
int TimeoutMs(webrtc::TimeDelta max_wait) {
  // Infinity maps to -1, which makes poll and epoll_wait block with no timeout.
  if (max_wait.IsPlusInfinity())
    return -1;
  if (max_wait.us() <= 0)
    return 0;
  // For example 1500 us gives 2 ms and 1 us gives 1 ms; anything beyond INT_MAX ms is clamped.
  const int64_t ms = (max_wait.us() + 999) / 1000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

std::unique_ptr<SocketServer> CreateDefaultSocketServer() {
  return std::make_unique<PhysicalSocketServer>();
}

PhysicalSocketServer::PhysicalSocketServer()
    : epoll_fd_(epoll_create1(EPOLL_CLOEXEC)),
      wakeup_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  RTC_CHECK(epoll_fd_ >= 0) << "epoll_create1 failed, errno " << errno;
  RTC_CHECK(wakeup_fd_ >= 0) << "eventfd failed, errno " << errno;
  // The eventfd is watched for readability only; its counter becomes readable after any WakeUp.
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeUpId;
  RTC_CHECK(epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wakeup_fd_, &event) == 0)
      << "epoll_ctl failed, errno " << errno;
}

PhysicalSocketServer::~PhysicalSocketServer() {
  RTC_DCHECK(sockets_.empty())
      << sockets_.size() << " sockets outlive their socket server";
  close(wakeup_fd_);
  close(epoll_fd_);
}

Socket* PhysicalSocketServer::CreateSocket(int family, int type) {
  if ((family != AF_INET && family != AF_INET6) ||
      (type != SOCK_STREAM && type != SOCK_DGRAM)) {
    RTC_LOG(LS_ERROR) << "Unsupported socket family " << family << " or type "
                      << type;
    return nullptr;
  }
  // Non-blocking and close-on-exec are set atomically at creation, so no fcntl call is needed.
  const int fd = socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    RTC_LOG(LS_ERROR) << "socket() failed, errno " << errno;
    return nullptr;
  }
  if (type == SOCK_STREAM) {
    // A restarted server must be able to listen again while old connections sit
    // in TIME_WAIT.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  }
  // The caller owns the returned socket; it starts in CS_CLOSED.
  return new internal::PhysicalSocket(this, fd, family, type,
                                      Socket::CS_CLOSED);
}

bool PhysicalSocketServer::Wait(webrtc::TimeDelta max_wait, bool process_io) {
  const int timeout_ms = TimeoutMs(max_wait);
  // Without I/O processing only the eventfd is polled; socket events stay queued in epoll for a
  // later Wait.
  if (!process_io) {
    pollfd fd{wakeup_fd_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) > 0)
      DrainWakeUp();
    return true;
  }
  epoll_event events[kMaxEventsPerWait];
  const int count =
      epoll_wait(epoll_fd_, events, kMaxEventsPerWait, timeout_ms);
  if (count < 0) {
    // A signal interrupting the wait counts as a normal early return, not a failure.
    if (errno == EINTR)
      return true;
    RTC_LOG(LS_ERROR) << "epoll_wait failed, errno " << errno;
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (events[i].data.u64 == kWakeUpId) {
      DrainWakeUp();
    } else {
      Dispatch(events[i].data.u64, events[i].events);
    }
  }
  return true;
}

void PhysicalSocketServer::WakeUp() {
  // write() on an eventfd is async-signal-safe.
  const uint64_t one = 1;
  // Each write adds one to the eventfd counter; the result is ignored because a counter that
  // cannot grow is already readable.
  [[maybe_unused]] const ssize_t n = write(wakeup_fd_, &one, sizeof(one));
}

void PhysicalSocketServer::DrainWakeUp() {
  uint64_t count = 0;
  // Without EFD_SEMAPHORE one read returns the whole counter and resets it to zero, so any number
  // of WakeUp calls are cleared at once.
  [[maybe_unused]] const ssize_t n = read(wakeup_fd_, &count, sizeof(count));
}

uint64_t PhysicalSocketServer::Register(internal::PhysicalSocket* socket) {
  // Ids only grow, so an event queued for a socket that has since unregistered finds no entry and
  // is dropped in Dispatch.
  const uint64_t id = next_id_++;
  sockets_.emplace(id, socket);
  return id;
}

void PhysicalSocketServer::Unregister(uint64_t id) {
  sockets_.erase(id);
}

internal::PhysicalSocket* PhysicalSocketServer::Find(uint64_t id) const {
  const auto it = sockets_.find(id);
  return it == sockets_.end() ? nullptr : it->second;
}

void PhysicalSocketServer::Dispatch(uint64_t id, uint32_t events) {
  internal::PhysicalSocket* socket = Find(id);
  // Error and hang-up bits also go to OnReadable, which receives the raw bits to tell them apart.
  if (socket && (events & (EPOLLIN | EPOLLERR | EPOLLHUP))) {
    socket->OnReadable(events);
    // The callback may have destroyed the socket.
    socket = Find(id);
  }
  if (socket && (events & EPOLLOUT))
    socket->OnWritable();
}

}  // namespace rtc
