#pragma once

#include <cstdint>
#include <map>

#include "streamkit/FramedSource.h"

// Reception statistics of one sender (one SSRC), kept as RFC 3550 section 6.4.1 and A.3 describe.
struct RTPReceptionStats {
  std::uint32_t ssrc = 0;
  unsigned numPacketsReceived = 0;
  std::uint32_t baseExtSeqNumReceived = 0;  // first sequence number, extended
  std::uint32_t highestExtSeqNumReceived = 0;
  std::uint32_t lastReportedExtSeq = 0;  // at the previous receiver report
  unsigned packetsReceivedAtLastReport = 0;
  double jitter = 0;                    // in timestamp units
  std::int64_t lastTransit = 0;         // arrival minus timestamp, in timestamp units
  std::uint32_t lastSRNTPmiddle = 0;    // LSR: middle 32 bits of the last SR's NTP time
  struct timeval lastSRReceiptTime {};  // for DLSR
  bool hasSR = false;
};

// Reception statistics of an RTP source, for all senders together and per sender.
class RTPReceptionStatsDB {
 public:
  // Every accepted RTP packet since the source was created, whether or not it completed a frame.
  unsigned totNumPacketsReceived() const { return m_totNumPacketsReceived; }
  unsigned numActiveSourcesSinceLastReset() const { return static_cast<unsigned>(m_stats.size()); }
  const std::map<std::uint32_t, RTPReceptionStats>& bySSRC() const { return m_stats; }
  std::map<std::uint32_t, RTPReceptionStats>& bySSRC() { return m_stats; }
  void countPacket() { ++m_totNumPacketsReceived; }

 private:
  unsigned m_totNumPacketsReceived = 0;
  std::map<std::uint32_t, RTPReceptionStats> m_stats;
};

// A framed source fed by RTP packets (from its UDP socket or handed in by the RTSP connection).
class RTPSource : public FramedSource {
 public:
  Boolean isRTPSource() const override { return True; }

  RTPReceptionStatsDB& receptionStatsDB() const { return m_receptionStats; }
  unsigned char rtpPayloadFormat() const { return m_payloadFormat; }
  unsigned timestampFrequency() const { return m_timestampFrequency; }
  std::uint32_t lastReceivedSSRC() const { return m_lastReceivedSSRC; }
  // True once an RTCP sender report mapped this sender's timestamps to its wall clock.
  Boolean hasBeenSynchronizedUsingRTCP() const { return m_synchronizedUsingRTCP; }

 protected:
  RTPSource(UsageEnvironment& env, unsigned char payloadFormat, unsigned timestampFrequency)
      : FramedSource(env),
        m_payloadFormat(payloadFormat),
        m_timestampFrequency(timestampFrequency) {}

  mutable RTPReceptionStatsDB m_receptionStats;
  std::uint32_t m_lastReceivedSSRC = 0;
  Boolean m_synchronizedUsingRTCP = False;

 private:
  unsigned char m_payloadFormat;
  unsigned m_timestampFrequency;
};
