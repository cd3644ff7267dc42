#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "rtc_base/socket_address.h"

namespace rtc {

// A notification with one listener; connecting again replaces it. A listener
// must not destroy the object that emits the signal from inside the call: it
// defers the destruction instead.
template <typename... Args>
class Signal {
 public:
  void Connect(std::function<void(Args...)> slot) { slot_ = std::move(slot); }
  void Disconnect() { slot_ = nullptr; }
  void operator()(Args... args) const {
    if (slot_)
      slot_(args...);
  }

 private:
  std::function<void(Args...)> slot_;
};

inline bool IsBlockingError(int error) {
  return error == EWOULDBLOCK || error == EAGAIN || error == EINPROGRESS;
}

// A non-blocking BSD socket served by a SocketServer. It lives on the thread
// that serves its socket server, and its signals fire there. Calls return 0 or
// a byte count on success and -1 on failure, with the errno value in
// GetError().
class Socket {
 public:
  enum ConnState { CS_CLOSED, CS_CONNECTING, CS_CONNECTED };
  enum Option { OPT_RCVBUF, OPT_SNDBUF, OPT_NODELAY };

  virtual ~Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  virtual SocketAddress GetLocalAddress() const = 0;
  virtual SocketAddress GetRemoteAddress() const = 0;
  virtual int Bind(const SocketAddress& address) = 0;
  virtual int Connect(const SocketAddress& address) = 0;
  virtual int Send(const void* data, size_t size) = 0;
  virtual int SendTo(const void* data,
                     size_t size,
                     const SocketAddress& address) = 0;
  // timestamp_us, when not null, gets the receive time (or -1).
  virtual int Recv(void* buffer, size_t size, int64_t* timestamp_us) = 0;
  virtual int RecvFrom(void* buffer,
                       size_t size,
                       SocketAddress* from,
                       int64_t* timestamp_us) = 0;
  virtual int Listen(int backlog) = 0;
  // The accepted connection (owned by the caller), or null.
  virtual Socket* Accept(SocketAddress* from) = 0;
  virtual int Close() = 0;
  virtual int GetError() const = 0;
  virtual void SetError(int error) = 0;
  bool IsBlocking() const { return IsBlockingError(GetError()); }
  virtual ConnState GetState() const = 0;
  virtual int GetOption(Option option, int* value) = 0;
  virtual int SetOption(Option option, int value) = 0;

  // Readable (for a listening socket: a connection to accept).
  Signal<Socket*> SignalReadEvent;
  // Writable again after a send that would have blocked.
  Signal<Socket*> SignalWriteEvent;
  Signal<Socket*> SignalConnectEvent;
  // The connection ended: 0 for an orderly close by the peer, else the errno
  // value.
  Signal<Socket*, int> SignalCloseEvent;

 protected:
  Socket() = default;
};

}  // namespace rtc
