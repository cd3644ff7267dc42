/*
 * Runs the receiver side of RTCP for one session. It picks a random SSRC and, when it owns the
 * socket, reads incoming compounds from it. On a randomised timer it sends a compound receiver
 * report with one block per sender heard. Incoming sender reports are parsed and passed to the RTP
 * source, which keeps the per-SSRC reception statistics the report blocks are built from. Building
 * a block advances that sender's interval counters, so each loss fraction covers only the span
 * since the previous report. The destructor sends a last compound that carries a BYE.
 */
#include "streamkit/RTCPInstance.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <random>
#include <variant>

#include "rtcp/RTCPState.h"
#include "rtcp/RtcpPacket.h"
#include "rtp/MultiFramedRTPSource.h"

namespace {

constexpr double kMinIntervalSeconds = 5.0;
// RFC 3550 section 6.3.1: randomisation compensation factor e - 3/2.
constexpr double kCompensation = 1.21828;

// One generator per thread, seeded once from random_device on first use; it supplies both the SSRC
// and the jitter of the report interval.
std::mt19937& randomGenerator() {
  static thread_local std::mt19937 generator{std::random_device{}()};
  return generator;
}

timeval wallClock() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return tv;
}

// Report block for one sender (RFC 3550 section 6.4.1 and A.3); advances the interval counters.
streamkit::rtcp::ReportBlock makeReportBlock(RTPReceptionStats& stats, timeval now) {
  streamkit::rtcp::ReportBlock block;
  block.ssrc = stats.ssrc;
  // Extended numbers start at 0x10000 | first sequence number, so expected counts from the first
  // packet inclusively: base 0x10005 and highest 0x10009 give 5. numPacketsReceived counts
  // duplicates too, so cumulative loss can go negative.
  const std::int64_t expected =
      std::int64_t{stats.highestExtSeqNumReceived} - stats.baseExtSeqNumReceived + 1;
  block.cumulativeLost = static_cast<std::int32_t>(expected - stats.numPacketsReceived);
  // lastReportedExtSeq starts at base - 1, so the first interval includes the first packet;
  // afterwards it holds the highest number at the previous report.
  const std::int64_t expectedInterval =
      std::int64_t{stats.highestExtSeqNumReceived} - stats.lastReportedExtSeq;
  const std::int64_t receivedInterval =
      std::int64_t{stats.numPacketsReceived} - stats.packetsReceivedAtLastReport;
  const std::int64_t lostInterval = expectedInterval - receivedInterval;
  // Eight-bit fixed-point share of lost over expected: 10 lost of 100 expected gives (10 << 8) /
  // 100 = 25. More received than expected, as with duplicates, reports 0.
  block.fractionLost = expectedInterval <= 0 || lostInterval <= 0
                           ? 0
                           : static_cast<std::uint8_t>(std::min<std::int64_t>(
                                 (lostInterval << 8) / expectedInterval, 255));
  block.highestExtSeq = stats.highestExtSeqNumReceived;
  block.jitter = static_cast<std::uint32_t>(stats.jitter);
  if (stats.hasSR) {
    block.lastSR = stats.lastSRNTPmiddle;
    // Delay since the SR arrived, in units of 1/65536 s: 0.5 s is 500000 µs and becomes 32768.
    // Without an SR both fields keep their default of 0.
    const std::int64_t delayMicros =
        (std::int64_t{now.tv_sec} - stats.lastSRReceiptTime.tv_sec) * 1000000 +
        (now.tv_usec - stats.lastSRReceiptTime.tv_usec);
    block.delaySinceLastSR =
        static_cast<std::uint32_t>(std::max<std::int64_t>(delayMicros, 0) * 65536 / 1000000);
  }
  // These updates open a new interval on every call, so a block built but not sent still moves the
  // interval on.
  stats.lastReportedExtSeq = stats.highestExtSeqNumReceived;
  stats.packetsReceivedAtLastReport = stats.numPacketsReceived;
  return block;
}

}  // namespace

RTCPInstance::RTCPInstance(UsageEnvironment& env, std::unique_ptr<streamkit::RTCPState> state)
    : Medium(env), m_state(std::move(state)) {
  m_state->ssrc = static_cast<std::uint32_t>(randomGenerator()());
  // A socket that another reader owns (readsSocket false) gets no handler here.
  if (m_state->socketFd >= 0 && m_state->readsSocket) {
    env.taskScheduler().turnOnBackgroundReadHandling(m_state->socketFd, incomingHandler, this);
  }
  // The first report uses the halved base interval.
  scheduleNextReport(true);
}

RTCPInstance::~RTCPInstance() {
  if (m_state->socketFd >= 0 && m_state->readsSocket) {
    envir().taskScheduler().disableBackgroundHandling(m_state->socketFd);
  }
  sendCompound(true);  // BYE: we are leaving the session
}

void RTCPInstance::incomingHandler(void* clientData, int /*mask*/) {
  auto* instance = static_cast<RTCPInstance*>(clientData);
  std::array<std::uint8_t, 2048> buffer{};
  // Reads at most 32 datagrams per wakeup without blocking. A failing recv, including would-block
  // once the socket is empty, ends the loop. A zero-length datagram is passed on and rejected by
  // parseCompound's 4-byte minimum.
  for (int i = 0; i < 32; ++i) {
    const ssize_t size =
        ::recv(instance->m_state->socketFd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (size < 0) break;
    instance->incomingPacket(
        std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(size)));
  }
}

void RTCPInstance::incomingPacket(std::span<const std::uint8_t> packet) {
  const auto parsed = streamkit::rtcp::parseCompound(packet);
  const auto* compound = std::get_if<streamkit::rtcp::CompoundPacket>(&parsed);
  // An unparseable compound is dropped whole. Only sender reports are used, each with the local
  // arrival time that later yields the delay-since-last-SR field.
  if (compound == nullptr || m_state->source == nullptr) return;
  const timeval arrival = wallClock();
  for (const auto& report : compound->senderReports) {
    m_state->source->noteSenderReport(report.ssrc, report.ntpSeconds, report.ntpFraction,
                                      report.rtpTimestamp, arrival);
  }
}

void RTCPInstance::setReportsEnabled(Boolean enabled) { m_state->reportsEnabled = enabled; }

unsigned RTCPInstance::reportsSent() const { return m_state->reportsSent; }

void RTCPInstance::scheduleNextReport(bool first) {
  // Our compound is small and we are one of few members, so the 5 s minimum decides
  // (RFC 3550 section 6.2); the first report comes after half of it.
  const double base = first ? kMinIntervalSeconds / 2 : kMinIntervalSeconds;
  std::uniform_real_distribution<double> spread(0.5, 1.5);
  // Uniform 0.5 to 1.5 spread divided by the compensation factor: the first report lands between
  // 1.03 and 3.08 s, later ones between 2.05 and 6.16 s.
  const double seconds = base * spread(randomGenerator()) / kCompensation;
  // Rescheduling through nextTask() replaces any pending report task, so only one is outstanding.
  envir().taskScheduler().rescheduleDelayedTask(
      nextTask(), static_cast<std::int64_t>(seconds * 1e6), reportTask, this);
}

void RTCPInstance::reportTask(void* clientData) {
  auto* instance = static_cast<RTCPInstance*>(clientData);
  // The token is cleared because the task it named has just run.
  instance->nextTask() = nullptr;
  // With reports disabled the timer keeps running, so enabling them again takes effect on the next
  // tick.
  if (instance->m_state->reportsEnabled) instance->sendReport();
  instance->scheduleNextReport(false);
}

void RTCPInstance::sendReport() { sendCompound(false); }

void RTCPInstance::sendCompound(bool withBye) {
  std::vector<streamkit::rtcp::ReportBlock> blocks;
  if (m_state->source != nullptr) {
    const timeval now = wallClock();
    // Senders known only from an SR have no packets yet and get no block. Blocks are built, and
    // counters advanced, whether or not send() finds a transport.
    for (auto& [ssrc, stats] : m_state->source->receptionStatsDB().bySSRC()) {
      if (stats.numPacketsReceived > 0) blocks.push_back(makeReportBlock(stats, now));
    }
  }
  const auto packet =
      streamkit::rtcp::buildReceiverReport(m_state->ssrc, blocks, m_state->cname, withBye);
  // Counts compounds handed to the sender callback or to sendto.
  if (send(packet)) ++m_state->reportsSent;
}

bool RTCPInstance::send(const std::vector<std::uint8_t>& packet) {
  // The out-of-band sender takes precedence over the socket; with neither configured nothing goes
  // out and false is returned.
  if (m_state->sender) {
    m_state->sender(packet);
  } else if (m_state->socketFd >= 0 && m_state->destination) {
    ::sendto(m_state->socketFd, packet.data(), packet.size(), MSG_DONTWAIT,
             m_state->destination->get(), m_state->destination->length);
  } else {
    return false;
  }
  return true;
}

void RTCPInstance::sendPictureLossIndication() {
  if (m_state->source == nullptr) return;
  // PLI must follow a report, so an RR without blocks plus SDES comes first; having no blocks
  // leaves the interval counters of regular reports untouched. One PLI follows for each SSRC that
  // has sent packets, and with no such sender nothing is sent.
  std::vector<std::uint8_t> packet =
      streamkit::rtcp::buildReceiverReport(m_state->ssrc, {}, m_state->cname, false);
  bool anySender = false;
  for (const auto& [ssrc, stats] : m_state->source->receptionStatsDB().bySSRC()) {
    if (stats.numPacketsReceived == 0) continue;
    const auto pli = streamkit::rtcp::buildPictureLossIndication(m_state->ssrc, ssrc);
    packet.insert(packet.end(), pli.begin(), pli.end());
    anySender = true;
  }
  if (anySender) send(packet);
}
