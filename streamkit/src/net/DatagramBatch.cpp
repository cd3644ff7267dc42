/*
 * Allocates one contiguous block split into kCapacity slots and points one iovec at each slot.
 * receive() rebuilds the headers around those vectors for every call, and datagram() reads the
 * length the kernel stored for a slot.
 */
#include "net/DatagramBatch.h"

namespace streamkit::net {

DatagramBatch::DatagramBatch()
    : m_memory(std::make_unique_for_overwrite<std::uint8_t[]>(kCapacity * kSlotSize)) {
  for (std::size_t i = 0; i < kCapacity; ++i) {
    m_vectors[i] = iovec{m_memory.get() + i * kSlotSize, kSlotSize};
  }
}

std::size_t DatagramBatch::receive(int fd) {
  for (std::size_t i = 0; i < kCapacity; ++i) {
    // Headers are reset on every call because recvmmsg writes msg_len and flags into them.
    m_headers[i] = mmsghdr{};
    m_headers[i].msg_hdr.msg_iov = &m_vectors[i];
    m_headers[i].msg_hdr.msg_iovlen = 1;
  }
  const int count = ::recvmmsg(fd, m_headers.data(), kCapacity, MSG_DONTWAIT, nullptr);
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::span<const std::uint8_t> DatagramBatch::datagram(std::size_t index) const {
  // Only indices below the count returned by the last receive() hold datagrams from that call.
  return {m_memory.get() + index * kSlotSize, m_headers[index].msg_len};
}

}  // namespace streamkit::net
