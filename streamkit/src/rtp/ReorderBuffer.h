#pragma once

#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace streamkit::rtp {

// Puts the packets of one sender back in sequence-number order (RFC 3550 sequence arithmetic).
// A missing packet is waited for at most `maxWait` after the first packet behind it arrived;
// then it is declared lost and the packets behind it go on, flagged as following a loss.
// Late packets (behind what was already released) and duplicates are dropped.
class ReorderBuffer {
 public:
  using Clock = std::chrono::steady_clock;
  struct Released {
    std::vector<std::uint8_t> packet;
    std::uint16_t sequenceNumber;
    bool afterLoss;
    Clock::time_point arrival;
    timeval presentationTime;
  };

  explicit ReorderBuffer(std::chrono::microseconds maxWait = std::chrono::milliseconds(100),
                         std::size_t capacity = 1024)
      : m_maxWait(maxWait), m_capacity(capacity) {}

  // False when the packet was dropped as late or duplicate.
  bool insert(std::uint16_t sequenceNumber, std::vector<std::uint8_t> packet,
              Clock::time_point arrival, timeval presentationTime = {});
  // The next packet that may go on at `now`, if any.
  std::optional<Released> pop(Clock::time_point now);
  // When the head gap times out (nullopt when nothing waits for a gap).
  std::optional<Clock::time_point> nextDeadline() const;
  void reset();
  std::size_t size() const { return m_packets.size(); }
  unsigned lostCount() const { return m_lost; }

 private:
  struct Entry {
    std::vector<std::uint8_t> packet;
    Clock::time_point arrival;
    timeval presentationTime;
  };
  std::chrono::microseconds m_maxWait;
  std::size_t m_capacity;
  bool m_started = false;
  bool m_lossPending = false;
  std::uint64_t m_nextExtSeq = 0;  // extended sequence number expected next
  std::map<std::uint64_t, Entry> m_packets;
  unsigned m_lost = 0;
};

}  // namespace streamkit::rtp
