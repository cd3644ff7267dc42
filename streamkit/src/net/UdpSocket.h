#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "net/NetAddress.h"

namespace streamkit::net {

// A non-blocking UDP socket bound to the wildcard address of one family. Owns its descriptor.
class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Port 0 binds an ephemeral port. `reuse` sets SO_REUSEADDR and SO_REUSEPORT (fixed ports that
  // several receivers of one multicast group share). Invalid socket on failure (errno kept).
  static UdpSocket open(int family, std::uint16_t port, bool reuse);

  bool valid() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  int family() const { return m_family; }
  std::uint16_t localPort() const;
  void close();

  // Raises the kernel receive buffer to at least `bytes` (as far as the system allows).
  void setReceiveBufferSize(int bytes);
  // Joins a multicast group; with `source`, only that sender (source-specific multicast).
  bool joinGroup(const NetAddress& group, const NetAddress* source);
  void leaveGroup(const NetAddress& group, const NetAddress* source);

  // One datagram; nullopt when nothing is waiting (or on error).
  std::optional<std::size_t> receive(std::span<std::uint8_t> buffer, NetAddress* from = nullptr);
  bool sendTo(std::span<const std::uint8_t> data, const NetAddress& to);

 private:
  explicit UdpSocket(int fd, int family) : m_fd(fd), m_family(family) {}
  int m_fd = -1;
  int m_family = 0;
};

// An even RTP port and the odd RTCP port above it, both ephemeral.
bool openEvenOddPair(int family, UdpSocket& rtp, UdpSocket& rtcp);

}  // namespace streamkit::net
