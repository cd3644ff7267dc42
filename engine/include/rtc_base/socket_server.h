#pragma once

#include <memory>

#include "api/units/time_delta.h"

namespace rtc {

class Socket;

// Creates sockets served by a socket server.
class SocketFactory {
 public:
  virtual ~SocketFactory() = default;
  // family: AF_INET or AF_INET6; type: SOCK_STREAM or SOCK_DGRAM. Null on failure.
  virtual Socket* CreateSocket(int family, int type) = 0;
};

// What a Thread waits on between tasks: I/O readiness of its sockets, or just a wake-up.
class SocketServer : public SocketFactory {
 public:
  static constexpr webrtc::TimeDelta kForever = webrtc::TimeDelta::PlusInfinity();

  // Waits up to max_wait for I/O (dispatching socket events when process_io) or WakeUp().
  virtual bool Wait(webrtc::TimeDelta max_wait, bool process_io) = 0;
  // Interrupts Wait. Safe to call from any thread and from a signal handler.
  virtual void WakeUp() = 0;
};

// Waits without sockets; CreateSocket always fails.
class NullSocketServer : public SocketServer {
 public:
  NullSocketServer();
  ~NullSocketServer() override;
  Socket* CreateSocket(int family, int type) override;
  bool Wait(webrtc::TimeDelta max_wait, bool process_io) override;
  void WakeUp() override;

 private:
  int wakeup_fd_;  // eventfd, so that WakeUp is safe in a signal handler
};

// The socket server of threads that serve sockets (epoll over non-blocking sockets).
std::unique_ptr<SocketServer> CreateDefaultSocketServer();

}  // namespace rtc
