#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rtc_base/async_packet_socket.h"
#include "rtc_base/socket_server.h"

namespace rtc {

// A UDP socket as an AsyncPacketSocket: each datagram is one packet. Lives on
// the thread of the socket server that made its socket.
class AsyncUDPSocket : public AsyncPacketSocket {
 public:
  // A UDP socket bound to bind_address, from factory; null when it cannot be
  // created or bound (for example, the port is in use). The caller owns the
  // result.
  static AsyncUDPSocket* Create(SocketFactory* factory,
                                const SocketAddress& bind_address);
  // Takes ownership of a bound datagram socket.
  explicit AsyncUDPSocket(Socket* socket);
  ~AsyncUDPSocket() override;

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  int Send(const void* data,
           size_t size,
           const PacketOptions& options) override;
  int SendTo(const void* data,
             size_t size,
             const SocketAddress& address,
             const PacketOptions& options) override;
  int Close() override;
  State GetState() const override;
  int GetError() const override;
  void SetError(int error) override;
  int GetOption(Socket::Option option, int* value) override;
  int SetOption(Socket::Option option, int value) override;

 private:
  void OnReadEvent(Socket* socket);

  std::unique_ptr<Socket> socket_;
  std::vector<uint8_t> buffer_;
};

}  // namespace rtc
