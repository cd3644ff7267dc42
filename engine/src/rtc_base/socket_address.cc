/*
 * Holds an endpoint as an IP address, an unresolved host name and a port, and converts it to and
 * from text and sockaddr structures. A host name that is a literal address fills both the name and
 * the IP; any other name leaves the IP nil, and comparisons and printing then fall back to the
 * name. FromString and FromSockAddr clear the object first, so on failure it is left empty rather
 * than half-set.
 */
#include "rtc_base/socket_address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace rtc {
namespace {

// Accepts one to five decimal digits with nothing after them and a value up to 65535; for example
// "443" passes, while "65536", "80x" and "000080" fail.
bool ParsePort(std::string_view text, uint16_t* port) {
  if (text.empty() || text.size() > 5)
    return false;
  unsigned value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535)
    return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

SocketAddress::SocketAddress(std::string_view hostname, int port) {
  SetIP(hostname);
  SetPort(port);
}

SocketAddress::SocketAddress(const IPAddress& ip, int port) {
  SetIP(ip);
  SetPort(port);
}

void SocketAddress::Clear() {
  *this = SocketAddress();
}

// Keeps the text as given; a literal address also fills ip_, and any other name leaves ip_ nil.
void SocketAddress::SetIP(std::string_view hostname) {
  hostname_ = std::string(hostname);
  if (!IPFromString(hostname, &ip_))
    ip_ = IPAddress();
}

void SocketAddress::SetIP(const IPAddress& ip) {
  // Setting an address drops any earlier host name, so comparisons then use the IP alone.
  hostname_.clear();
  ip_ = ip;
}

// Values outside 0..65535 wrap modulo 65536, so 65537 becomes 1.
void SocketAddress::SetPort(int port) {
  port_ = static_cast<uint16_t>(port);
}

// Without an IP the unresolved name is returned; IPv6 gets brackets so its colons stay apart from
// the port separator and ToString output parses back through FromString.
std::string SocketAddress::HostAsURIString() const {
  if (ip_.IsNil())
    return hostname_;
  if (ip_.family() == AF_INET6)
    return "[" + ip_.ToString() + "]";
  return ip_.ToString();
}

std::string SocketAddress::ToString() const {
  return HostAsURIString() + ":" + std::to_string(port_);
}

bool SocketAddress::FromString(std::string_view text) {
  Clear();
  if (text.empty())
    return false;
  std::string_view host = text;
  std::string_view port;
  // Bracketed form: "[::1]:443" gives host "::1" and port 443, "[::1]" alone gives port 0, and
  // "[::1]:" is rejected.
  if (text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos)
      return false;
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':')
        return false;
      port = rest.substr(1);
      if (port.empty())
        return false;
    }
  } else {
    const size_t colon = text.find(':');
    // More than one colon without brackets can only be a bare IPv6 literal.
    if (colon != std::string_view::npos &&
        text.find(':', colon + 1) == std::string_view::npos) {
      // With exactly one colon, "example:80" splits into host "example" and port "80"; "::1" has
      // two colons and is kept whole as the host with port 0.
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      if (port.empty())
        return false;
    }
  }
  uint16_t port_value = 0;
  if (!port.empty() && !ParsePort(port, &port_value))
    return false;
  // The host and port are stored only after the whole text parsed, so a failed parse leaves the
  // cleared address.
  SetIP(host);
  port_ = port_value;
  return true;
}

// Returns the used length, or 0 with the storage zeroed when the IP is nil or of another family.
socklen_t SocketAddress::ToSockAddrStorage(sockaddr_storage* storage) const {
  std::memset(storage, 0, sizeof(*storage));
  if (ip_.family() == AF_INET) {
    auto* sin = reinterpret_cast<sockaddr_in*>(storage);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port_);
    sin->sin_addr = ip_.ipv4_address();
    return sizeof(sockaddr_in);
  }
  if (ip_.family() == AF_INET6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(storage);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port_);
    sin6->sin6_addr = ip_.ipv6_address();
    return sizeof(sockaddr_in6);
  }
  return 0;
}

// Families other than IPv4 and IPv6 return false and leave the address cleared; the result never
// carries a host name.
bool SocketAddress::FromSockAddr(const sockaddr_storage& storage) {
  Clear();
  if (storage.ss_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&storage);
    ip_ = IPAddress(sin->sin_addr);
    port_ = ntohs(sin->sin_port);
    return true;
  }
  if (storage.ss_family == AF_INET6) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    ip_ = IPAddress(sin6->sin6_addr);
    port_ = ntohs(sin6->sin6_port);
    return true;
  }
  return false;
}

bool SocketAddress::operator==(const SocketAddress& other) const {
  if (port_ != other.port_)
    return false;
  // Two unresolved addresses compare by name; once either has an IP the names are ignored.
  if (ip_.IsNil() && other.ip_.IsNil())
    return hostname_ == other.hostname_;
  return ip_ == other.ip_;
}

// Orders by IP, then by name when both are unresolved, then by port, so two addresses equal under
// operator== are never ordered.
bool SocketAddress::operator<(const SocketAddress& other) const {
  if (ip_ != other.ip_)
    return ip_ < other.ip_;
  if (ip_.IsNil() && hostname_ != other.hostname_)
    return hostname_ < other.hostname_;
  return port_ < other.port_;
}

}  // namespace rtc
