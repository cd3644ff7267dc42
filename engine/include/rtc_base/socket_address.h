#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "rtc_base/ip_address.h"

namespace rtc {

// An IP address or an unresolved host name, with a port. A host name is kept as
// given and is resolved only when a socket binds or connects to it.
class SocketAddress {
 public:
  SocketAddress() = default;
  SocketAddress(std::string_view hostname, int port);
  SocketAddress(const IPAddress& ip, int port);

  void Clear();
  // Neither a host name nor an IP address.
  bool IsNil() const { return hostname_.empty() && ip_.IsNil(); }
  bool IsUnresolvedIP() const { return ip_.IsNil() && !hostname_.empty(); }

  // An IP literal sets the address; anything else is kept as a host name.
  void SetIP(std::string_view hostname);
  void SetIP(const IPAddress& ip);
  void SetPort(int port);

  const std::string& hostname() const { return hostname_; }
  const IPAddress& ipaddr() const { return ip_; }
  int family() const { return ip_.family(); }
  uint16_t port() const { return port_; }

  // The host part as written in a URI: "1.2.3.4", "[::1]" or the host name.
  std::string HostAsURIString() const;
  // "1.2.3.4:3478", "[::1]:3478" or "host:3478".
  std::string ToString() const;
  // Parses "host:port", "[v6]:port", "v6" without brackets, or a host without a
  // port (port 0). False when the port is not a decimal number from 0 to 65535
  // or the text is empty.
  bool FromString(std::string_view text);

  // Fills a sockaddr for an IP address; returns its length, 0 when there is no
  // IP address.
  socklen_t ToSockAddrStorage(sockaddr_storage* storage) const;
  bool FromSockAddr(const sockaddr_storage& storage);

  bool operator==(const SocketAddress& other) const;
  bool operator!=(const SocketAddress& other) const {
    return !(*this == other);
  }
  bool operator<(const SocketAddress& other) const;

 private:
  std::string hostname_;
  IPAddress ip_;
  uint16_t port_ = 0;
};

}  // namespace rtc
