#pragma once

#include <cstdint>
#include <unordered_map>

#include "rtc_base/socket_server.h"

namespace rtc {

namespace internal {
class PhysicalSocket;
}  // namespace internal

// Serves non-blocking BSD sockets with epoll. Wait() dispatches their events on
// the calling thread (the thread whose message loop owns this server); sockets
// must be created, used and destroyed on that thread. WakeUp() writes an
// eventfd, so it is safe from any thread and from a signal handler.
class PhysicalSocketServer : public SocketServer {
 public:
  PhysicalSocketServer();
  ~PhysicalSocketServer() override;
  PhysicalSocketServer(const PhysicalSocketServer&) = delete;
  PhysicalSocketServer& operator=(const PhysicalSocketServer&) = delete;

  Socket* CreateSocket(int family, int type) override;
  bool Wait(webrtc::TimeDelta max_wait, bool process_io) override;
  void WakeUp() override;

 private:
  friend class internal::PhysicalSocket;

  // Sockets are known by an id that is never reused, so that an event queued
  // for a socket that an earlier callback destroyed finds nothing instead of a
  // dangling pointer.
  uint64_t Register(internal::PhysicalSocket* socket);
  void Unregister(uint64_t id);
  internal::PhysicalSocket* Find(uint64_t id) const;
  void Dispatch(uint64_t id, uint32_t events);
  void DrainWakeUp();
  int epoll_fd() const { return epoll_fd_; }

  int epoll_fd_ = -1;
  int wakeup_fd_ = -1;
  uint64_t next_id_ = 1;  // 0 marks the wake-up descriptor
  std::unordered_map<uint64_t, internal::PhysicalSocket*> sockets_;
};

}  // namespace rtc
