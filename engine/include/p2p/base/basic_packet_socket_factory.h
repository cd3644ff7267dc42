#pragma once

#include "p2p/base/packet_socket_factory.h"
#include "rtc_base/socket_server.h"

namespace rtc {

// Packet sockets over the sockets of a SocketFactory (usually a thread's socket
// server, which must outlive this factory and the sockets it makes).
class BasicPacketSocketFactory : public PacketSocketFactory {
 public:
  explicit BasicPacketSocketFactory(SocketFactory* socket_factory);
  ~BasicPacketSocketFactory() override;

  std::unique_ptr<AsyncPacketSocket> CreateUdpSocket(
      const SocketAddress& address,
      uint16_t min_port,
      uint16_t max_port) override;

 private:
  SocketFactory* const socket_factory_;
};

}  // namespace rtc
