#pragma once

#include <cstdint>

#include "rtc_base/physical_socket_server.h"
#include "rtc_base/socket.h"

namespace rtc::internal {

// One BSD socket descriptor, non-blocking, registered with a
// PhysicalSocketServer. Lives on the server's thread. Stream sockets join the
// epoll set only once they listen or connect: an unconnected TCP socket reports
// a permanent hang-up.
class PhysicalSocket final : public Socket {
 public:
  PhysicalSocket(PhysicalSocketServer* server,
                 int fd,
                 int family,
                 int type,
                 ConnState state);
  ~PhysicalSocket() override;

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  int Bind(const SocketAddress& address) override;
  int Connect(const SocketAddress& address) override;
  int Send(const void* data, size_t size) override;
  int SendTo(const void* data,
             size_t size,
             const SocketAddress& address) override;
  int Recv(void* buffer, size_t size, int64_t* timestamp_us) override;
  int RecvFrom(void* buffer,
               size_t size,
               SocketAddress* from,
               int64_t* timestamp_us) override;
  int Listen(int backlog) override;
  Socket* Accept(SocketAddress* from) override;
  int Close() override;
  int GetError() const override { return error_; }
  void SetError(int error) override { error_ = error; }
  ConnState GetState() const override { return state_; }
  int GetOption(Option option, int* value) override;
  int SetOption(Option option, int value) override;

  // Called by the server with the epoll event bits.
  void OnReadable(uint32_t events);
  void OnWritable();

 private:
  // Returns -1 with error_ set from errno.
  int Fail();
  // Resolves a host name for this socket's family.
  bool Resolve(const SocketAddress& address, SocketAddress* resolved);
  void UpdateInterest();
  void FinishConnect();
  void OnClosed(int error);

  PhysicalSocketServer* const server_;
  int fd_;
  const int family_;
  const int type_;
  uint64_t id_ = 0;
  ConnState state_;
  int error_ = 0;
  bool bound_ = false;
  bool listening_ = false;
  bool want_read_ = false;
  bool want_write_ = false;
  uint32_t registered_events_ = 0;  // 0: not in the epoll set
};

}  // namespace rtc::internal
