#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace webrtc::internal {

// A UDP peer address (IPv4 or IPv6 with port), cheap to copy, compare and
// hash: the key by which the shared transport finds a connection for each
// datagram.
class UdpAddress {
 public:
  UdpAddress() = default;
  static std::optional<UdpAddress> FromSockaddr(const sockaddr* address,
                                                socklen_t length);
  // "198.18.0.1", 5000 or "::1", 5000.
  static std::optional<UdpAddress> FromIpAndPort(std::string_view ip,
                                                 uint16_t port);

  const sockaddr* sockaddr_ptr() const;
  socklen_t sockaddr_length() const;
  int family() const;
  uint16_t port() const;
  // The same host with another port.
  UdpAddress WithPort(uint16_t port) const;
  std::string ip() const;        // without brackets
  std::string ToString() const;  // "1.2.3.4:5" or "[::1]:5"
  bool IsNil() const { return length_ == 0; }

  bool operator==(const UdpAddress& other) const;
  size_t Hash() const;

 private:
  sockaddr_storage storage_{};
  socklen_t length_ = 0;
};

struct UdpAddressHash {
  size_t operator()(const UdpAddress& address) const {
    return address.Hash();
  }
};

}  // namespace webrtc::internal
