/*
 * Turns SIGINT into a callback on a watcher thread. The handler only writes the signal number as
 * one byte into a pipe, and watch calls m_onInterrupt with each byte outside signal context. A
 * zero byte ends the thread.
 */
#include "InterruptWatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

std::atomic<int> g_writeFd{-1};
constexpr char kStop = 0;

void onSignal(int signal) {
  // errno is saved because write may change it under the interrupted code.
  const int saved = errno;
  const char byte = static_cast<char>(signal);
  const int fd = g_writeFd.load();
  if (fd >= 0) [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  errno = saved;
}

}  // namespace

InterruptWatcher::InterruptWatcher(std::function<void(int)> onInterrupt)
    : m_onInterrupt(std::move(onInterrupt)) {
  // If the pipe cannot be made, neither the thread nor the handler is set up.
  if (pipe2(m_pipe, O_CLOEXEC) != 0) return;
  g_writeFd.store(m_pipe[1]);
  m_thread = std::thread([this] { watch(); });
  struct sigaction action {};
  action.sa_handler = &onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

InterruptWatcher::~InterruptWatcher() {
  std::signal(SIGINT, SIG_DFL);
  g_writeFd.store(-1);
  if (m_thread.joinable()) {
    [[maybe_unused]] ssize_t n = write(m_pipe[1], &kStop, 1);
    m_thread.join();
  }
  for (int fd : m_pipe) {
    if (fd >= 0) close(fd);
  }
}

void InterruptWatcher::watch() {
  char byte = kStop;
  while (true) {
    const ssize_t n = read(m_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == kStop) return;
    m_onInterrupt(byte);
  }
}
