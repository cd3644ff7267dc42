#pragma once

#include <cstdint>
#include <memory>

#include "rtc_base/async_packet_socket.h"
#include "rtc_base/socket_address.h"

namespace rtc {

// Makes packet sockets, for example the relay sockets of a TURN server.
class PacketSocketFactory {
 public:
  PacketSocketFactory() = default;
  virtual ~PacketSocketFactory() = default;
  PacketSocketFactory(const PacketSocketFactory&) = delete;
  PacketSocketFactory& operator=(const PacketSocketFactory&) = delete;

  // A UDP socket bound to address; with min_port and max_port both 0 the system
  // picks the port, otherwise the first free port of the range. Null on
  // failure.
  virtual std::unique_ptr<AsyncPacketSocket> CreateUdpSocket(
      const SocketAddress& address,
      uint16_t min_port,
      uint16_t max_port) = 0;
};

}  // namespace rtc
