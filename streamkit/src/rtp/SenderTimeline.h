#pragma once

#include <sys/time.h>

#include <cstdint>

namespace streamkit::rtp {

// Maps one sender's RTP timestamps to presentation times. Until an RTCP sender report arrives the
// first packet's arrival time is the anchor; after it, the report's NTP/RTP pair (the sender's
// wall clock), so presentation times may jump once when the first report comes.
class SenderTimeline {
 public:
  timeval presentationTime(std::uint32_t rtpTimestamp, timeval arrival, unsigned frequency);
  void onSenderReport(std::uint32_t ntpSeconds, std::uint32_t ntpFraction,
                      std::uint32_t rtpTimestamp);
  bool synchronized() const { return m_synchronized; }

 private:
  // Bounds the tick arithmetic (about 4 months at 90 kHz) so that no sender can overflow it.
  static constexpr std::int64_t kMaxTicks = std::int64_t{1} << 40;
  timeval presentationAt(std::int64_t extendedTimestamp, unsigned frequency) const;

  bool m_started = false;
  bool m_synchronized = false;
  std::uint32_t m_lastTimestamp = 0;
  std::int64_t m_extendedTimestamp = 0;  // of m_lastTimestamp, unwrapped
  std::int64_t m_anchorExtended = 0;     // extended timestamp at the anchor
  std::int64_t m_anchorMicros = 0;       // wall clock at the anchor, µs since the epoch
};

// Seconds between the NTP epoch (1900) and the Unix epoch (1970).
inline constexpr std::uint32_t kNtpUnixOffset = 2208988800u;

}  // namespace streamkit::rtp
