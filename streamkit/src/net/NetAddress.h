#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace streamkit::net {

// An IPv4 or IPv6 socket address.
struct NetAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  bool isMulticast() const;
  std::uint16_t port() const;
  void setPort(std::uint16_t port);
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  std::string toString() const;  // numeric host, without port
};

// Resolves a numeric address or a host name (first result, IPv4 preferred). Nullopt when empty
// or unresolvable.
std::optional<NetAddress> resolve(std::string_view host, std::uint16_t port);

}  // namespace streamkit::net
