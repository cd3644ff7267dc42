/*
 * Holds RTP packets that arrive out of order and releases them in sequence. Packets are keyed by a
 * 64-bit extended number relative to the next expected one. pop hands out the head once it is next
 * in line, has waited m_maxWait, or the buffer exceeds m_capacity. Skipped numbers count as lost,
 * and the first packet after a gap is flagged. nextDeadline tells the owner when to call pop
 * again.
 */
#include "rtp/ReorderBuffer.h"

#include "rtp/SequenceNumber.h"

namespace streamkit::rtp {
namespace {
// Jumps larger than this are taken as a restart of the sender's numbering.
constexpr int kMaxJump = 3000;
}  // namespace

bool ReorderBuffer::insert(std::uint16_t sequenceNumber, std::vector<std::uint8_t> packet,
                           Clock::time_point arrival, timeval presentationTime) {
  if (!m_started) {
    m_started = true;
    // Extended numbers start in cycle 1, so numbers just behind the first packet never fall below
    // zero.
    m_nextExtSeq = (std::uint64_t{1} << 32) + sequenceNumber;
  }
  const int delta = seqDelta(static_cast<std::uint16_t>(m_nextExtSeq), sequenceNumber);
  std::uint64_t extSeq = 0;
  // With next 100, packet 5000 gives delta 4900 and restarts numbering; packet 98 gives -2 and is
  // rejected as late.
  if (delta < -kMaxJump || delta > kMaxJump) {
    // The sender restarted its numbering: what waits here belongs to the old numbering.
    m_lost += static_cast<unsigned>(m_packets.size());
    m_packets.clear();
    m_nextExtSeq = (std::uint64_t{1} << 32) + sequenceNumber;
    m_lossPending = true;
    extSeq = m_nextExtSeq;
  } else if (delta < 0) {
    return false;  // late: its place was already given up
  } else {
    extSeq = m_nextExtSeq + static_cast<std::uint64_t>(delta);
  }
  // A duplicate of a waiting packet is not stored and returns false.
  return m_packets.try_emplace(extSeq, Entry{std::move(packet), arrival, presentationTime}).second;
}

std::optional<ReorderBuffer::Released> ReorderBuffer::pop(Clock::time_point now) {
  if (m_packets.empty()) return std::nullopt;
  auto head = m_packets.begin();
  const bool inOrder = head->first == m_nextExtSeq;
  const bool overflow = m_packets.size() > m_capacity;
  // A head that is out of order waits m_maxWait from its own arrival unless the buffer is over
  // capacity.
  if (!inOrder && !overflow && now - head->second.arrival < m_maxWait) return std::nullopt;
  if (!inOrder) {
    // With next 100 and head 103, 3 are counted lost, next becomes 104, and the released packet
    // carries the loss flag.
    m_lost += static_cast<unsigned>(head->first - m_nextExtSeq);
    m_lossPending = true;
  }
  Released released{std::move(head->second.packet), static_cast<std::uint16_t>(head->first),
                    m_lossPending, head->second.arrival, head->second.presentationTime};
  m_nextExtSeq = head->first + 1;
  m_lossPending = false;
  m_packets.erase(head);
  return released;
}

std::optional<ReorderBuffer::Clock::time_point> ReorderBuffer::nextDeadline() const {
  // No deadline when empty or when the head is next in order, since pop would release it at once.
  if (m_packets.empty() || m_packets.begin()->first == m_nextExtSeq) return std::nullopt;
  return m_packets.begin()->second.arrival + m_maxWait;
}

// m_lost survives a reset; numbering restarts from the next inserted packet because m_started is
// cleared.
void ReorderBuffer::reset() {
  m_packets.clear();
  m_started = false;
  m_lossPending = false;
}

}  // namespace streamkit::rtp
