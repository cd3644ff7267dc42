/*
 * Wraps a UDP descriptor with move-only ownership. open() creates a non-blocking, close-on-exec
 * socket of one family, can set address and port reuse, and binds it to the wildcard address. The
 * destructor and move assignment close any descriptor held. The remaining methods wrap setsockopt,
 * recvfrom and sendto: joining a multicast group chooses between the any-source and
 * source-specific forms depending on whether a source is given. openEvenOddPair probes ephemeral
 * ports to find an even RTP port whose odd neighbour is free.
 */
#include "net/UdpSocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace streamkit::net {
namespace {

bool bindTo(int fd, int family, std::uint16_t port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  // Any family other than AF_INET6 binds as IPv4, the same normalisation open() applies.
  if (family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_any;
    in6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_ANY);
    in->sin_port = htons(port);
    length = sizeof(sockaddr_in);
  }
  return ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
}

}  // namespace

UdpSocket::~UdpSocket() { close(); }

UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_family(other.m_family) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // Without this check, self-assignment would close the descriptor it is about to keep.
  if (this != &other) {
    close();
    m_fd = std::exchange(other.m_fd, -1);
    m_family = other.m_family;
  }
  return *this;
}

void UdpSocket::close() {
  if (m_fd >= 0) ::close(m_fd);
  // Reset to -1 so that a second close() or the destructor does nothing.
  m_fd = -1;
}

UdpSocket UdpSocket::open(int family, std::uint16_t port, bool reuse) {
  const int fd = ::socket(family == AF_INET6 ? AF_INET6 : AF_INET,
                          SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // A default UdpSocket holds -1, so failure is returned as an invalid socket.
  if (fd < 0) return {};
  // The descriptor is owned from here on, so the early return after a failed bind closes it
  // through the destructor.
  UdpSocket socket(fd, family == AF_INET6 ? AF_INET6 : AF_INET);
  if (reuse) {
    // The results of these options are not checked; only the bind below decides success.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
  }
  if (!bindTo(fd, socket.m_family, port)) return {};
  return socket;
}

std::uint16_t UdpSocket::localPort() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  // An invalid socket or a failed getsockname reads as port 0.
  if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
    return 0;
  NetAddress address{storage, length};
  return address.port();
}

void UdpSocket::setReceiveBufferSize(int bytes) {
  int current = 0;
  socklen_t length = sizeof(current);
  ::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &current, &length);
  // The buffer only grows; if getsockopt fails, current stays 0 and the request is applied.
  if (current >= bytes) return;
  // The force variant passes the rmem_max limit when we may; fall back to the plain option.
  if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) != 0) {
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
  }
}

bool UdpSocket::joinGroup(const NetAddress& group, const NetAddress* source) {
  // An IPv4 group with a non-IPv4 source falls through to the any-source join below.
  if (group.family() == AF_INET) {
    const auto& groupAddr = reinterpret_cast<const sockaddr_in*>(&group.storage)->sin_addr;
    if (source != nullptr && source->family() == AF_INET) {
      ip_mreq_source request{};
      request.imr_multiaddr = groupAddr;
      request.imr_sourceaddr = reinterpret_cast<const sockaddr_in*>(&source->storage)->sin_addr;
      // INADDR_ANY lets the kernel pick the interface.
      request.imr_interface.s_addr = htonl(INADDR_ANY);
      return ::setsockopt(m_fd, IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &request, sizeof(request)) ==
             0;
    }
    ip_mreq request{};
    request.imr_multiaddr = groupAddr;
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    return ::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) == 0;
  }
  if (group.family() == AF_INET6) {
    // For IPv6, any non-null source uses the source-specific join, copying the whole storage of
    // group and source into the request.
    if (source != nullptr) {
      group_source_req request{};
      std::memcpy(&request.gsr_group, &group.storage, sizeof(group.storage));
      std::memcpy(&request.gsr_source, &source->storage, sizeof(source->storage));
      return ::setsockopt(m_fd, IPPROTO_IPV6, MCAST_JOIN_SOURCE_GROUP, &request, sizeof(request)) ==
             0;
    }
    ipv6_mreq request{};
    request.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6*>(&group.storage)->sin6_addr;
    return ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof(request)) == 0;
  }
  return false;
}

void UdpSocket::leaveGroup(const NetAddress& group, const NetAddress* source) {
  // Unlike joinGroup, an invalid socket returns early here, and the results of the drops are not
  // reported.
  if (m_fd < 0) return;
  if (group.family() == AF_INET) {
    const auto& groupAddr = reinterpret_cast<const sockaddr_in*>(&group.storage)->sin_addr;
    if (source != nullptr && source->family() == AF_INET) {
      ip_mreq_source request{};
      request.imr_multiaddr = groupAddr;
      // imr_interface stays zero from value-initialisation, which equals the INADDR_ANY used on
      // join.
      request.imr_sourceaddr = reinterpret_cast<const sockaddr_in*>(&source->storage)->sin_addr;
      ::setsockopt(m_fd, IPPROTO_IP, IP_DROP_SOURCE_MEMBERSHIP, &request, sizeof(request));
      return;
    }
    ip_mreq request{};
    request.imr_multiaddr = groupAddr;
    ::setsockopt(m_fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof(request));
  } else if (group.family() == AF_INET6) {
    ipv6_mreq request{};
    request.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6*>(&group.storage)->sin6_addr;
    ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &request, sizeof(request));
  }
}

std::optional<std::size_t> UdpSocket::receive(std::span<std::uint8_t> buffer, NetAddress* from) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  // MSG_TRUNC makes recvfrom return the datagram's full length even when fewer octets were copied,
  // so a result above buffer.size() marks a cut datagram.
  const ssize_t received = ::recvfrom(m_fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                      reinterpret_cast<sockaddr*>(&storage), &length);
  // On this non-blocking socket, an empty queue and real errors both come back as nullopt.
  if (received < 0) return std::nullopt;
  if (from != nullptr) *from = NetAddress{storage, length};
  // A datagram larger than the buffer was cut: report its real size so the caller can drop it.
  return static_cast<std::size_t>(received);
}

bool UdpSocket::sendTo(std::span<const std::uint8_t> data, const NetAddress& to) {
  if (m_fd < 0) return false;
  // A partial send counts as failure, because the whole datagram must be accepted.
  return ::sendto(m_fd, data.data(), data.size(), 0, to.get(), to.length) ==
         static_cast<ssize_t>(data.size());
}

bool openEvenOddPair(int family, UdpSocket& rtp, UdpSocket& rtcp) {
  // Ask the kernel for ports until one is even with a free odd neighbour. Odd ports we were given
  // stay open meanwhile so that the kernel does not offer them again.
  std::vector<UdpSocket> rejected;
  // At most 64 kernel-chosen ports are tried before giving up.
  for (int attempt = 0; attempt < 64; ++attempt) {
    UdpSocket candidate = UdpSocket::open(family, 0, false);
    // A failed open ends the search at once rather than being retried.
    if (!candidate.valid()) return false;
    const std::uint16_t port = candidate.localPort();
    // Example: if the kernel gives 40000, port 40001 is tried for RTCP; if it gives 40001, that
    // socket is kept open and another port is requested.
    if (port % 2 == 0 && port < 65535) {
      UdpSocket neighbour = UdpSocket::open(family, static_cast<std::uint16_t>(port + 1), false);
      if (neighbour.valid()) {
        // On success, rtp and rtcp take ownership; any sockets they held before are closed by the
        // move assignment.
        rtp = std::move(candidate);
        rtcp = std::move(neighbour);
        return true;
      }
    }
    // Each rejected candidate stays open until the function returns, when the vector closes them
    // all.
    rejected.push_back(std::move(candidate));
  }
  return false;
}

}  // namespace streamkit::net
