/*
 * Unwraps each 32-bit RTP timestamp into a running 64-bit count and turns it into wall-clock time
 * from an anchor pair of extended timestamp and microseconds. presentationTime moves the count
 * forward packet by packet. onSenderReport replaces the anchor but keeps the count, so later
 * packets are timed from the report.
 */
#include "rtp/SenderTimeline.h"

#include <algorithm>

#include "rtp/SequenceNumber.h"

namespace streamkit::rtp {

timeval SenderTimeline::presentationTime(std::uint32_t rtpTimestamp, timeval arrival,
                                         unsigned frequency) {
  if (!m_started) {
    m_started = true;
    m_lastTimestamp = rtpTimestamp;
    m_extendedTimestamp = rtpTimestamp;
    m_anchorExtended = m_extendedTimestamp;
    m_anchorMicros = std::int64_t{arrival.tv_sec} * 1000000 + arrival.tv_usec;
  }
  // The wrap-aware step lets the count run past 2^32: going from 0xFFFFFFF0 to 0x10 adds 32 rather
  // than subtracting. On the first packet it adds 0.
  m_extendedTimestamp += timestampDelta(m_lastTimestamp, rtpTimestamp);
  m_lastTimestamp = rtpTimestamp;
  if (m_extendedTimestamp > kMaxTicks || m_extendedTimestamp < -kMaxTicks) {
    // After months of streaming, or with a sender that keeps jumping its clock: count on from
    // this packet's time so that the arithmetic stays bounded.
    const timeval current = presentationAt(m_extendedTimestamp, frequency);
    // Resetting both the count and the anchor to 0 keeps the current time while shrinking the
    // numbers.
    m_extendedTimestamp = 0;
    m_anchorExtended = 0;
    m_anchorMicros = std::int64_t{current.tv_sec} * 1000000 + current.tv_usec;
  }
  return presentationAt(m_extendedTimestamp, frequency);
}

timeval SenderTimeline::presentationAt(std::int64_t extendedTimestamp, unsigned frequency) const {
  // At frequency 90000, 9000 ticks past the anchor give 100000 µs. A frequency of 0 puts every
  // packet at the anchor time.
  const std::int64_t ticks =
      std::clamp(extendedTimestamp - m_anchorExtended, -kMaxTicks, kMaxTicks);
  const std::int64_t micros =
      m_anchorMicros +
      (frequency != 0 ? ticks * 1000000 / static_cast<std::int64_t>(frequency) : 0);
  timeval result{};
  result.tv_sec = micros / 1000000;
  result.tv_usec = micros % 1000000;
  // Division truncates toward zero, so times before the anchor can give a negative remainder. For
  // -1500000 µs, the first step gives -1 s and -500000 µs, which this normalizes to -2 s plus
  // 500000 µs.
  if (result.tv_usec < 0) {
    result.tv_usec += 1000000;
    result.tv_sec -= 1;
  }
  return result;
}

void SenderTimeline::onSenderReport(std::uint32_t ntpSeconds, std::uint32_t ntpFraction,
                                    std::uint32_t rtpTimestamp) {
  // Anchor the report's timestamp, unwrapped relative to the packets seen so far.
  const std::int64_t extended =
      m_started ? m_extendedTimestamp + timestampDelta(m_lastTimestamp, rtpTimestamp)
                : std::int64_t{rtpTimestamp};
  if (!m_started) {
    m_started = true;
    m_lastTimestamp = rtpTimestamp;
    m_extendedTimestamp = extended;
  }
  m_anchorExtended = extended;
  // The NTP fraction is in units of 2^-32 s, so 0x80000000 becomes 500000 µs.
  m_anchorMicros = (std::int64_t{ntpSeconds} - kNtpUnixOffset) * 1000000 +
                   static_cast<std::int64_t>((std::uint64_t{ntpFraction} * 1000000) >> 32);
  m_synchronized = true;
}

}  // namespace streamkit::rtp
