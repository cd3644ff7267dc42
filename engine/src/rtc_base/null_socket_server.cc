/*
 * A socket server with no sockets. Wait only blocks on an eventfd until WakeUp writes to it or the
 * timeout ends, and one read of the eventfd clears every pending wakeup at once.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "rtc_base/checks.h"
#include "rtc_base/socket_server.h"

namespace rtc {

NullSocketServer::NullSocketServer() : wakeup_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  RTC_CHECK(wakeup_fd_ >= 0) << "eventfd failed, errno " << errno;
}

NullSocketServer::~NullSocketServer() { close(wakeup_fd_); }

// Having no sockets, it gives every caller null.
Socket* NullSocketServer::CreateSocket(int /*family*/, int /*type*/) { return nullptr; }

bool NullSocketServer::Wait(webrtc::TimeDelta max_wait, bool /*process_io*/) {
  pollfd fd{wakeup_fd_, POLLIN, 0};
  const int timeout_ms = max_wait.IsPlusInfinity() ? -1 : static_cast<int>(max_wait.ms());
  if (poll(&fd, 1, timeout_ms) > 0) {
    // The read resets the eventfd counter, so the next Wait blocks again.
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(wakeup_fd_, &count, sizeof(count));
  }
  return true;
}

void NullSocketServer::WakeUp() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wakeup_fd_, &one, sizeof(one));
}

}  // namespace rtc
