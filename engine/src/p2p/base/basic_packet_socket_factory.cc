/*
 * Makes UDP packet sockets, bound either to the given address or to the first port in a range that
 * binds.
 */
#include "p2p/base/basic_packet_socket_factory.h"

#include "rtc_base/async_udp_socket.h"

namespace rtc {
namespace {

SocketAddress WithPort(SocketAddress address, uint32_t port) {
  address.SetPort(static_cast<int>(port));
  return address;
}

}  // namespace

BasicPacketSocketFactory::BasicPacketSocketFactory(
    SocketFactory* socket_factory)
    : socket_factory_(socket_factory) {}

BasicPacketSocketFactory::~BasicPacketSocketFactory() = default;

std::unique_ptr<AsyncPacketSocket> BasicPacketSocketFactory::CreateUdpSocket(
    const SocketAddress& address,
    uint16_t min_port,
    uint16_t max_port) {
  // When both ports are zero, the address is used with whatever port it already carries.
  if (min_port == 0 && max_port == 0) {
    return std::unique_ptr<AsyncPacketSocket>(
        AsyncUDPSocket::Create(socket_factory_, address));
  }
  // The counter is 32-bit, so a range ending at 65535 still terminates. A min_port above max_port
  // gives null at once.
  for (uint32_t port = min_port; port <= max_port; ++port) {
    if (AsyncUDPSocket* socket =
            AsyncUDPSocket::Create(socket_factory_, WithPort(address, port))) {
      return std::unique_ptr<AsyncPacketSocket>(socket);
    }
  }
  return nullptr;
}

}  // namespace rtc
