/*
 * Wraps a bound datagram Socket as an AsyncPacketSocket. Create binds the socket, and sends,
 * errors and options pass straight through to it. On each read signal from the socket, a bounded
 * number of datagrams are drained into one reusable buffer, and each is handed to
 * NotifyPacketReceived with its sender.
 */
#include "rtc_base/async_udp_socket.h"

#include "rtc_base/logging.h"

namespace rtc {
namespace {

// Large enough for any UDP datagram, so none is cut short.
constexpr size_t kMaxDatagramSize = 64 * 1024;
// Datagrams read per readiness event before the loop serves others.
constexpr int kMaxReadsPerEvent = 32;

}  // namespace

AsyncUDPSocket* AsyncUDPSocket::Create(SocketFactory* factory,
                                       const SocketAddress& bind_address) {
  if (factory == nullptr)
    return nullptr;
  // Any family other than IPv6, an unset address included, gets an IPv4 socket.
  const int family = bind_address.family() == AF_INET6 ? AF_INET6 : AF_INET;
  std::unique_ptr<Socket> socket(factory->CreateSocket(family, SOCK_DGRAM));
  if (!socket)
    return nullptr;
  if (socket->Bind(bind_address) != 0) {
    RTC_LOG(LS_WARNING) << "Cannot bind UDP socket to "
                        << bind_address.ToString() << ", errno "
                        << socket->GetError();
    return nullptr;
  }
  // release() hands the raw socket to the new wrapper; on the failure paths above, the unique_ptr
  // destroys it instead.
  return new AsyncUDPSocket(socket.release());
}

AsyncUDPSocket::AsyncUDPSocket(Socket* socket)
    : socket_(socket), buffer_(kMaxDatagramSize) {
  socket_->SignalReadEvent.Connect([this](Socket* s) { OnReadEvent(s); });
}

AsyncUDPSocket::~AsyncUDPSocket() = default;

SocketAddress AsyncUDPSocket::GetLocalAddress() const {
  return socket_->GetLocalAddress();
}

SocketAddress AsyncUDPSocket::GetRemoteAddress() const {
  return socket_->GetRemoteAddress();
}

int AsyncUDPSocket::Send(const void* data,
                         size_t size,
                         const PacketOptions& /*options*/) {
  return socket_->Send(data, size);
}

int AsyncUDPSocket::SendTo(const void* data,
                           size_t size,
                           const SocketAddress& address,
                           const PacketOptions& /*options*/) {
  return socket_->SendTo(data, size, address);
}

int AsyncUDPSocket::Close() {
  return socket_->Close();
}

// Always reports bound, because Create returns no wrapper for a socket whose Bind failed.
AsyncPacketSocket::State AsyncUDPSocket::GetState() const {
  return STATE_BOUND;
}

int AsyncUDPSocket::GetError() const {
  return socket_->GetError();
}

void AsyncUDPSocket::SetError(int error) {
  socket_->SetError(error);
}

int AsyncUDPSocket::GetOption(Socket::Option option, int* value) {
  return socket_->GetOption(option, value);
}

int AsyncUDPSocket::SetOption(Socket::Option option, int value) {
  return socket_->SetOption(option, value);
}

void AsyncUDPSocket::OnReadEvent(Socket* socket) {
  // The cap keeps one busy socket from holding the loop; datagrams still queued are left for a
  // later read event.
  for (int i = 0; i < kMaxReadsPerEvent; ++i) {
    SocketAddress from;
    const int received =
        socket->RecvFrom(buffer_.data(), buffer_.size(), &from, nullptr);
    // A negative result ends the drain. A would-block error is the normal end of the queue and is
    // not logged.
    if (received < 0) {
      if (!socket->IsBlocking()) {
        RTC_LOG(LS_VERBOSE)
            << "UDP receive failed, errno " << socket->GetError();
      }
      return;
    }
    // The span points into buffer_, which the next read overwrites, so a receiver must copy
    // anything it keeps beyond the callback.
    NotifyPacketReceived(
        std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(received)),
        from);
  }
}

}  // namespace rtc
