/*
 * A POSIX socket whose readiness comes from an epoll set owned by PhysicalSocketServer.
 * UpdateInterest keeps the socket's epoll registration in step with want_read_ and want_write_ by
 * adding, modifying or removing the fd. OnReadable and OnWritable handle the readiness events:
 * they move a stream between CS_CLOSED, CS_CONNECTING and CS_CONNECTED, and raise the read, write,
 * connect and close signals. A failing system call stores errno in error_ and returns -1.
 */
#include "rtc_base/physical_socket.h"

#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "rtc_base/logging.h"

namespace rtc::internal {
namespace {

bool IsStream(int type) {
  return type == SOCK_STREAM;
}

// Maps an option to its level and name for getsockopt and setsockopt, and gives -1 for an option
// not listed.
int SocketOptionName(Socket::Option option, int* level) {
  switch (option) {
    case Socket::OPT_RCVBUF:
      *level = SOL_SOCKET;
      return SO_RCVBUF;
    case Socket::OPT_SNDBUF:
      *level = SOL_SOCKET;
      return SO_SNDBUF;
    case Socket::OPT_NODELAY:
      *level = IPPROTO_TCP;
      return TCP_NODELAY;
  }
  return -1;
}

}  // namespace

PhysicalSocket::PhysicalSocket(PhysicalSocketServer* server,
                               int fd,
                               int family,
                               int type,
                               ConnState state)
    : server_(server), fd_(fd), family_(family), type_(type), state_(state) {
  // The id registered here is what UpdateInterest puts in the data of each epoll event.
  id_ = server_->Register(this);
  // Datagram sockets and accepted connections are readable from the start.
  want_read_ = !IsStream(type_) || state_ == CS_CONNECTED;
  UpdateInterest();
}

PhysicalSocket::~PhysicalSocket() {
  // Close removes the fd from epoll before the id is given back.
  Close();
  server_->Unregister(id_);
}

int PhysicalSocket::Fail() {
  error_ = errno;
  return -1;
}

SocketAddress PhysicalSocket::GetLocalAddress() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  SocketAddress address;
  if (fd_ >= 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) == 0) {
    address.FromSockAddr(storage);
  }
  return address;
}

SocketAddress PhysicalSocket::GetRemoteAddress() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  SocketAddress address;
  if (fd_ >= 0 &&
      getpeername(fd_, reinterpret_cast<sockaddr*>(&storage), &length) == 0) {
    address.FromSockAddr(storage);
  }
  return address;
}

bool PhysicalSocket::Resolve(const SocketAddress& address,
                             SocketAddress* resolved) {
  // A literal address passes through unchanged. Only a hostname goes to getaddrinfo, limited to
  // this socket's family and type, and only its first result is used.
  if (!address.IsUnresolvedIP()) {
    *resolved = address;
    return true;
  }
  addrinfo hints{};
  hints.ai_family = family_;
  hints.ai_socktype = type_;
  addrinfo* result = nullptr;
  if (getaddrinfo(address.hostname().c_str(), nullptr, &hints, &result) != 0 ||
      !result) {
    error_ = EADDRNOTAVAIL;
    return false;
  }
  sockaddr_storage storage{};
  std::memcpy(&storage, result->ai_addr,
              std::min<size_t>(result->ai_addrlen, sizeof(storage)));
  freeaddrinfo(result);
  // The resolved IP keeps the port of the requested address.
  SocketAddress ip;
  ip.FromSockAddr(storage);
  *resolved = SocketAddress(ip.ipaddr(), address.port());
  return true;
}

int PhysicalSocket::Bind(const SocketAddress& address) {
  SocketAddress resolved;
  if (!Resolve(address, &resolved))
    return -1;
  sockaddr_storage storage{};
  const socklen_t length = resolved.ToSockAddrStorage(&storage);
  // A family mismatch, such as an IPv6 address on an IPv4 socket, is refused before bind.
  if (length == 0 || resolved.family() != family_) {
    error_ = EAFNOSUPPORT;
    return -1;
  }
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&storage), length) != 0)
    return Fail();
  // Listen relies on this flag to refuse a socket that was never bound.
  bound_ = true;
  return 0;
}

int PhysicalSocket::Connect(const SocketAddress& address) {
  // Only a fresh socket can connect. A second call, or a call after Close, fails with EALREADY.
  if (state_ != CS_CLOSED || fd_ < 0) {
    error_ = EALREADY;
    return -1;
  }
  SocketAddress resolved;
  if (!Resolve(address, &resolved))
    return -1;
  sockaddr_storage storage{};
  const socklen_t length = resolved.ToSockAddrStorage(&storage);
  if (length == 0) {
    error_ = EAFNOSUPPORT;
    return -1;
  }
  // A nonblocking TCP connect usually returns EINPROGRESS. The socket then waits in CS_CONNECTING
  // for EPOLLOUT, and OnWritable calls FinishConnect.
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&storage), length) == 0) {
    state_ = CS_CONNECTED;
  } else if (errno == EINPROGRESS) {
    state_ = CS_CONNECTING;
    want_write_ = true;
  } else {
    return Fail();
  }
  want_read_ = true;
  UpdateInterest();
  return 0;
}

int PhysicalSocket::Send(const void* data, size_t size) {
  // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
  const ssize_t sent = send(fd_, data, size, MSG_NOSIGNAL);
  if (sent < 0) {
    Fail();
    if (IsBlockingError(error_)) {
      want_write_ = true;
      UpdateInterest();
    }
    return -1;
  }
  // A short write also asks for EPOLLOUT, so SignalWriteEvent tells the caller when to send the
  // rest; resending the unsent bytes is up to the caller.
  if (static_cast<size_t>(sent) < size) {
    want_write_ = true;
    UpdateInterest();
  }
  return static_cast<int>(sent);
}

int PhysicalSocket::SendTo(const void* data,
                           size_t size,
                           const SocketAddress& address) {
  sockaddr_storage storage{};
  const socklen_t length = address.ToSockAddrStorage(&storage);
  if (length == 0) {
    error_ = EAFNOSUPPORT;
    return -1;
  }
  const ssize_t sent =
      sendto(fd_, data, size, MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&storage), length);
  if (sent < 0) {
    Fail();
    if (IsBlockingError(error_)) {
      want_write_ = true;
      UpdateInterest();
    }
    return -1;
  }
  return static_cast<int>(sent);
}

int PhysicalSocket::Recv(void* buffer, size_t size, int64_t* timestamp_us) {
  // No receive timestamp is taken; -1 marks it as unknown.
  if (timestamp_us)
    *timestamp_us = -1;
  const ssize_t received = recv(fd_, buffer, size, 0);
  if (received < 0)
    return Fail();
  return static_cast<int>(received);
}

int PhysicalSocket::RecvFrom(void* buffer,
                             size_t size,
                             SocketAddress* from,
                             int64_t* timestamp_us) {
  if (timestamp_us)
    *timestamp_us = -1;
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  const ssize_t received = recvfrom(
      fd_, buffer, size, 0, reinterpret_cast<sockaddr*>(&storage), &length);
  if (received < 0)
    return Fail();
  if (from)
    from->FromSockAddr(storage);
  return static_cast<int>(received);
}

int PhysicalSocket::Listen(int backlog) {
  // The system would listen on a port of its choosing on every interface; a
  // server whose Bind failed must not end up there.
  if (!bound_) {
    error_ = EDESTADDRREQ;
    return -1;
  }
  if (listen(fd_, backlog) != 0)
    return Fail();
  listening_ = true;
  state_ = CS_CONNECTING;  // as in the library: a listening socket is neither
                           // closed nor connected
  want_read_ = true;
  UpdateInterest();
  return 0;
}

Socket* PhysicalSocket::Accept(SocketAddress* from) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  const int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&storage), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    Fail();
    return nullptr;
  }
  if (from)
    from->FromSockAddr(storage);
  // The accepted connection joins the same server and starts connected, so its constructor
  // registers it for reads at once.
  return new PhysicalSocket(server_, fd, storage.ss_family, SOCK_STREAM,
                            CS_CONNECTED);
}

int PhysicalSocket::Close() {
  if (fd_ < 0)
    return 0;
  // Interest is cleared while the fd is still open, because epoll_ctl needs a valid descriptor to
  // remove it.
  want_read_ = want_write_ = false;
  UpdateInterest();
  const int result = close(fd_);
  fd_ = -1;
  state_ = CS_CLOSED;
  listening_ = false;
  return result;
}

int PhysicalSocket::GetOption(Option option, int* value) {
  int level = 0;
  const int name = SocketOptionName(option, &level);
  socklen_t length = sizeof(*value);
  if (getsockopt(fd_, level, name, value, &length) != 0)
    return Fail();
  return 0;
}

int PhysicalSocket::SetOption(Option option, int value) {
  int level = 0;
  const int name = SocketOptionName(option, &level);
  if (setsockopt(fd_, level, name, &value, sizeof(value)) != 0)
    return Fail();
  return 0;
}

void PhysicalSocket::UpdateInterest() {
  // A closed socket wants no events, whatever its flags say.
  const uint32_t events = fd_ < 0 ? 0u
                                  : (want_read_ ? uint32_t{EPOLLIN} : 0u) |
                                        (want_write_ ? uint32_t{EPOLLOUT} : 0u);
  // registered_events_ mirrors what epoll holds: going from nothing uses ADD, going to nothing
  // uses DEL, and any other change uses MOD. For example, 0 to EPOLLIN adds, and EPOLLIN to
  // EPOLLIN|EPOLLOUT modifies.
  if (events == registered_events_)
    return;
  epoll_event event{};
  event.events = events;
  event.data.u64 = id_;
  int result = 0;
  if (events == 0) {
    result = epoll_ctl(server_->epoll_fd(), EPOLL_CTL_DEL, fd_, &event);
  } else if (registered_events_ == 0) {
    result = epoll_ctl(server_->epoll_fd(), EPOLL_CTL_ADD, fd_, &event);
  } else {
    result = epoll_ctl(server_->epoll_fd(), EPOLL_CTL_MOD, fd_, &event);
  }
  // On failure registered_events_ keeps the old set, so the next call tries the change again.
  if (result != 0) {
    RTC_LOG(LS_ERROR) << "epoll_ctl failed for socket " << fd_ << ", errno "
                      << errno;
    return;
  }
  registered_events_ = events;
}

void PhysicalSocket::OnReadable(uint32_t events) {
  if (fd_ < 0)
    return;
  // On a listening socket, readability means a connection is waiting to be accepted.
  if (listening_) {
    SignalReadEvent(this);
    return;
  }
  if (!IsStream(type_)) {
    if (events & EPOLLERR) {
      // Reading SO_ERROR clears a pending ICMP error; a datagram socket carries
      // on.
      int pending = 0;
      socklen_t length = sizeof(pending);
      getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pending, &length);
    }
    // A datagram socket is never closed on an error; it only signals reads.
    if (events & EPOLLIN)
      SignalReadEvent(this);
    return;
  }
  if (state_ == CS_CONNECTING) {
    // A failed connect shows up as an error or hangup; FinishConnect reads SO_ERROR and closes the
    // socket.
    if (events & (EPOLLERR | EPOLLHUP))
      FinishConnect();
    return;
  }
  if (state_ != CS_CONNECTED)
    return;
  if (events & EPOLLIN) {
    // A zero-byte peek tells an orderly close from data to read.
    char byte;
    const ssize_t peeked = recv(fd_, &byte, 1, MSG_PEEK);
    // If data is pending, the reader receives it. End of stream or a hard error closes the socket,
    // and a wakeup that would block is ignored.
    if (peeked > 0) {
      SignalReadEvent(this);
    } else if (peeked == 0) {
      OnClosed(0);
    } else if (!IsBlockingError(errno)) {
      OnClosed(errno);
    }
    return;
  }
  if (events & (EPOLLERR | EPOLLHUP)) {
    int pending = 0;
    socklen_t length = sizeof(pending);
    getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pending, &length);
    // When no pending error is reported, the close is given as ECONNRESET.
    OnClosed(pending != 0 ? pending : ECONNRESET);
  }
}

void PhysicalSocket::OnWritable() {
  if (fd_ < 0)
    return;
  // A connecting stream turns writable when its connect completes. A listening socket is also
  // CS_CONNECTING, but must not go through FinishConnect.
  if (state_ == CS_CONNECTING && !listening_) {
    FinishConnect();
    return;
  }
  if (IsStream(type_) && state_ != CS_CONNECTED)
    return;
  // EPOLLOUT is dropped before signaling, so a handler that fills the buffer again re-arms it
  // through Send.
  want_write_ = false;
  UpdateInterest();
  SignalWriteEvent(this);
}

void PhysicalSocket::FinishConnect() {
  int pending = 0;
  socklen_t length = sizeof(pending);
  // Being writable is not success on its own; only a zero SO_ERROR confirms the connection.
  getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pending, &length);
  if (pending != 0) {
    OnClosed(pending);
    return;
  }
  state_ = CS_CONNECTED;
  want_write_ = false;
  UpdateInterest();
  SignalConnectEvent(this);
}

void PhysicalSocket::OnClosed(int error) {
  // Failed connects and peer closes end here, and error 0 means the peer closed in order. The fd
  // stays open until Close.
  state_ = CS_CLOSED;
  error_ = error;
  // Out of the epoll set, so that a closed connection does not keep waking the
  // loop.
  want_read_ = want_write_ = false;
  UpdateInterest();
  SignalCloseEvent(this, error);
}

}  // namespace rtc::internal
