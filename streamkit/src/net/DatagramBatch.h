#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace streamkit::net {

// Reads up to kCapacity waiting datagrams from a socket with one recvmmsg() call, so that a burst
// of packets (a video picture) costs one system call instead of one per packet. Every slot holds
// the largest UDP datagram; the memory is reserved but only the pages that datagrams touch are
// ever used.
class DatagramBatch {
 public:
  static constexpr std::size_t kCapacity = 16;
  static constexpr std::size_t kSlotSize = 65536;

  DatagramBatch();
  DatagramBatch(const DatagramBatch&) = delete;
  DatagramBatch& operator=(const DatagramBatch&) = delete;

  // Reads what is waiting on `fd` without blocking: the number of datagrams (0 when none or on
  // error). The datagrams stay valid until the next call.
  std::size_t receive(int fd);
  std::span<const std::uint8_t> datagram(std::size_t index) const;

 private:
  std::unique_ptr<std::uint8_t[]> m_memory;
  std::array<iovec, kCapacity> m_vectors{};
  std::array<mmsghdr, kCapacity> m_headers{};
};

}  // namespace streamkit::net
