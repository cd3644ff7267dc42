/*
 * Receives RTP for one subsession and turns it into frames for a reader that asks for one frame at
 * a time. readSocket drains the socket in batches into deliverPacket, which also accepts packets
 * handed in directly. There RTCP is split off to a handler, raw UDP datagrams become frames
 * unchanged, and RTP packets of the right payload type update per-SSRC statistics. Each such
 * packet gets a presentation time from its sender's timeline, then reaches the depacketizer at
 * once or through the reorder buffer. Completed frames wait in a queue capped at 256 until
 * deliverFrame copies them to the reader. noteSenderReport feeds both the timelines and the
 * statistics that RTCP report blocks are built from.
 */
#include "rtp/MultiFramedRTPSource.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <variant>

#include "rtp/SequenceNumber.h"

namespace streamkit {
namespace {

// Caps on queued frames and on packets read per wakeup, so a flood neither grows memory nor keeps
// the event loop in this handler.
constexpr std::size_t kMaxQueuedFrames = 256;
constexpr std::size_t kMaxPacketsPerWakeup = 256;

timeval now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return tv;
}

}  // namespace

MultiFramedRTPSource* MultiFramedRTPSource::createNew(UsageEnvironment& env, int socketFd,
                                                      unsigned char payloadFormat,
                                                      unsigned timestampFrequency,
                                                      std::string mimeType,
                                                      std::unique_ptr<Depacketizer> depacketizer) {
  return new MultiFramedRTPSource(env, socketFd, payloadFormat, timestampFrequency,
                                  std::move(mimeType), std::move(depacketizer));
}

MultiFramedRTPSource::MultiFramedRTPSource(UsageEnvironment& env, int socketFd,
                                           unsigned char payloadFormat, unsigned timestampFrequency,
                                           std::string mimeType,
                                           std::unique_ptr<Depacketizer> depacketizer)
    : RTPSource(env, payloadFormat, timestampFrequency),
      m_socketFd(socketFd),
      m_mimeType(std::move(mimeType)),
      m_depacketizer(std::move(depacketizer)) {}

MultiFramedRTPSource::~MultiFramedRTPSource() { doStopGettingFrames(); }

void MultiFramedRTPSource::setSocket(int socketFd) {
  // The handler moves only while reading; otherwise the next doGetNextFrame installs it on the new
  // socket.
  if (m_reading && m_socketFd >= 0) envir().taskScheduler().disableBackgroundHandling(m_socketFd);
  m_socketFd = socketFd;
  if (m_reading && m_socketFd >= 0) {
    envir().taskScheduler().turnOnBackgroundReadHandling(m_socketFd, incomingPacketHandler, this);
  }
}

void MultiFramedRTPSource::doGetNextFrame() {
  if (!m_reading) {
    m_reading = true;
    if (m_socketFd >= 0) {
      envir().taskScheduler().turnOnBackgroundReadHandling(m_socketFd, incomingPacketHandler, this);
    }
  }
  // With nothing queued the request stays pending; deliverIfWaiting answers it once a packet
  // completes a frame.
  if (m_frames.empty()) return;
  if (m_delivering) {
    // Asked again from inside a delivery: hand the next frame over from the loop instead of
    // recursing once per queued frame.
    envir().taskScheduler().rescheduleDelayedTask(nextTask(), 0, deliverTask, this);
  } else {
    deliverFrame();
  }
}

void MultiFramedRTPSource::doStopGettingFrames() {
  TaskScheduler& scheduler = envir().taskScheduler();
  // Cancels a pending deliverTask and the reorder timeout and drops all queued data, so a later
  // read starts with an empty reorder buffer and a reset depacketizer.
  scheduler.unscheduleDelayedTask(nextTask());
  scheduler.unscheduleDelayedTask(m_reorderTask);
  if (m_reading && m_socketFd >= 0) scheduler.disableBackgroundHandling(m_socketFd);
  m_reading = false;
  m_reorder.reset();
  m_frames.clear();
  if (m_depacketizer) m_depacketizer->reset();
}

void MultiFramedRTPSource::incomingPacketHandler(void* clientData, int /*mask*/) {
  static_cast<MultiFramedRTPSource*>(clientData)->readSocket();
}

void MultiFramedRTPSource::readSocket() {
  if (!m_batch) m_batch = std::make_unique<net::DatagramBatch>();
  // Stops after 256 packets even if more wait, and mid-batch as soon as a reader callback has
  // stopped reading.
  for (std::size_t read = 0; read < kMaxPacketsPerWakeup && m_reading && m_socketFd >= 0;) {
    const std::size_t count = m_batch->receive(m_socketFd);
    const timeval arrival = now();
    for (std::size_t i = 0; i < count && m_reading; ++i) deliverPacket(m_batch->datagram(i), arrival);
    read += count;
    // A short batch emptied the socket: asking again would only be told so.
    if (count < net::DatagramBatch::kCapacity) break;
  }
}

void MultiFramedRTPSource::deliverPacket(std::span<const std::uint8_t> data, timeval arrival) {
  // RTCP is split off before the m_reading check, so multiplexed sender reports still reach the
  // handler while no frames are read.
  if (m_rtcpHandler && rtp::looksLikeRtcp(data)) {
    m_rtcpHandler(data);
    return;
  }
  if (!m_reading) return;
  // Raw UDP counts only the packet total: no per-SSRC statistics, ordering or timeline, and the
  // arrival time serves as presentation time.
  if (m_rawUdp) {
    if (data.empty()) return;
    m_receptionStats.countPacket();
    queueFrame(Frame(data.begin(), data.end()), arrival);
    deliverIfWaiting();
    return;
  }
  const auto parsed = rtp::parseRtpPacket(data);
  const auto* packet = std::get_if<rtp::RtpPacket>(&parsed);
  // Unparseable packets and other payload types are dropped before any statistics change.
  if (packet == nullptr || packet->payloadType != rtpPayloadFormat()) return;

  // Only the most recent SSRC is compared, so each switch between interleaved senders resets the
  // reorder buffer and the depacketizer.
  if (m_haveSSRC && packet->ssrc != m_lastReceivedSSRC) {
    // A new sender (or a restarted one): its numbering and frames start afresh.
    m_reorder.reset();
    if (m_depacketizer) m_depacketizer->reset();
  }
  m_haveSSRC = true;
  m_lastReceivedSSRC = packet->ssrc;
  updateStats(*packet, arrival);
  auto& timeline = m_timelines[packet->ssrc];
  const timeval presentationTime =
      timeline.presentationTime(packet->timestamp, arrival, timestampFrequency());
  m_synchronizedUsingRTCP = timeline.synchronized();

  if (m_reorder.passInOrder(packet->sequenceNumber)) {
    // In order with nothing waiting: straight to the depacketizer, no copy.
    depacketize(*packet, false, presentationTime);
  } else {
    // Out of order or behind a gap: the bytes are copied because they must outlive this call, then
    // whatever can be released goes out.
    m_reorder.insert(packet->sequenceNumber, std::vector<std::uint8_t>(data.begin(), data.end()),
                     rtp::ReorderBuffer::Clock::now(), presentationTime);
    drainReorderBuffer();
  }
  deliverIfWaiting();
}

void MultiFramedRTPSource::updateStats(const rtp::RtpPacket& packet, timeval arrival) {
  m_receptionStats.countPacket();
  auto [it, isNew] = m_receptionStats.bySSRC().try_emplace(packet.ssrc);
  RTPReceptionStats& stats = it->second;
  // Jitter (RFC 3550 A.8) from the arrival time expressed in timestamp units.
  // Only differences matter, so the arrival time may wrap like a timestamp.
  const std::uint64_t frequency = timestampFrequency();
  // Arrival in timestamp units: at 90000 Hz, 10.5 s gives 900000 + 45000 = 945000 ticks.
  const auto arrivalTicks =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(arrival.tv_sec) * frequency +
                                 static_cast<std::uint64_t>(arrival.tv_usec) * frequency / 1000000);
  // Transit is taken as signed 32-bit, so wrap-around of either clock still gives a small
  // difference.
  const std::int64_t transit = static_cast<std::int32_t>(arrivalTicks - packet.timestamp);
  if (isNew) {
    stats.ssrc = packet.ssrc;
    // The first packet starts extended numbering in cycle 1, so base - 1 below cannot wrap even
    // for sequence number 0.
    stats.baseExtSeqNumReceived = 0x10000u | packet.sequenceNumber;
    stats.highestExtSeqNumReceived = stats.baseExtSeqNumReceived;
    stats.lastReportedExtSeq = stats.baseExtSeqNumReceived - 1;
  } else {
    const int delta = rtp::seqDelta(static_cast<std::uint16_t>(stats.highestExtSeqNumReceived),
                                    packet.sequenceNumber);
    // Only packets ahead of the highest number advance it; late and duplicate packets move neither
    // it nor the base but still count in numPacketsReceived.
    if (delta > 0) stats.highestExtSeqNumReceived += static_cast<std::uint32_t>(delta);
    const double difference = std::abs(static_cast<double>(static_cast<std::int32_t>(
        static_cast<std::uint32_t>(transit) - static_cast<std::uint32_t>(stats.lastTransit))));
    // Smoothing by 1/16: jitter 0 and a transit change of 160 ticks give 10.
    stats.jitter += (difference - stats.jitter) / 16.0;
  }
  stats.lastTransit = transit;
  ++stats.numPacketsReceived;
}

void MultiFramedRTPSource::noteSenderReport(std::uint32_t ssrc, std::uint32_t ntpSeconds,
                                            std::uint32_t ntpFraction, std::uint32_t rtpTimestamp,
                                            timeval arrival) {
  m_timelines[ssrc].onSenderReport(ntpSeconds, ntpFraction, rtpTimestamp);
  // operator[] creates an entry for a sender not yet heard; its packet count stays 0, so it gets
  // no report block until packets arrive.
  auto& stats = m_receptionStats.bySSRC()[ssrc];
  stats.ssrc = ssrc;
  // Middle 32 bits of the NTP time, the low 16 bits of the seconds over the high 16 bits of the
  // fraction, later echoed as the block's lastSR.
  stats.lastSRNTPmiddle = (ntpSeconds << 16) | (ntpFraction >> 16);
  stats.lastSRReceiptTime = arrival;
  stats.hasSR = true;
}

void MultiFramedRTPSource::reorderTimeout(void* clientData) {
  auto* source = static_cast<MultiFramedRTPSource*>(clientData);
  // The token is cleared first because this task has fired; drainReorderBuffer may schedule a new
  // one.
  source->m_reorderTask = nullptr;
  source->drainReorderBuffer();
  source->deliverIfWaiting();
}

void MultiFramedRTPSource::drainReorderBuffer() {
  while (auto released = m_reorder.pop(rtp::ReorderBuffer::Clock::now())) {
    const auto parsed = rtp::parseRtpPacket(released->packet);
    if (const auto* packet = std::get_if<rtp::RtpPacket>(&parsed)) {
      depacketize(*packet, released->afterLoss, released->presentationTime);
    }
  }
  TaskScheduler& scheduler = envir().taskScheduler();
  // Only one timeout is pending at a time: the old one is cancelled and a new one set for the
  // head's deadline plus 1 µs, so that when it fires the wait has fully passed and pop releases
  // the head.
  scheduler.unscheduleDelayedTask(m_reorderTask);
  if (const auto deadline = m_reorder.nextDeadline()) {
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(
        *deadline - rtp::ReorderBuffer::Clock::now());
    m_reorderTask = scheduler.scheduleDelayedTask(wait.count() + 1, reorderTimeout, this);
  }
}

void MultiFramedRTPSource::depacketize(const rtp::RtpPacket& packet, bool afterLoss,
                                       timeval presentationTime) {
  if (!m_depacketizer) return;
  // m_completed is reused across calls; every frame completed by this packet gets the packet's
  // presentation time.
  m_completed.clear();
  m_depacketizer->push(packet, afterLoss, m_completed);
  for (Frame& frame : m_completed) queueFrame(std::move(frame), presentationTime);
}

void MultiFramedRTPSource::queueFrame(Frame frame, timeval presentationTime) {
  if (m_frames.size() >= kMaxQueuedFrames) {
    // Nobody reads fast enough: drop the oldest rather than grow without bound.
    m_frames.pop_front();
    ++m_droppedFrames;
  }
  m_frames.push_back(QueuedFrame{std::move(frame), presentationTime});
}

void MultiFramedRTPSource::deliverIfWaiting() {
  // Not during a delivery: a nested request is answered by deliverTask instead.
  if (isCurrentlyAwaitingData() && !m_frames.empty() && !m_delivering) deliverFrame();
}

void MultiFramedRTPSource::deliverTask(void* clientData) {
  auto* source = static_cast<MultiFramedRTPSource*>(clientData);
  // The token is cleared because the task it named has just run.
  source->nextTask() = nullptr;
  source->deliverIfWaiting();
}

void MultiFramedRTPSource::deliverFrame() {
  // Callers check that a frame is queued before calling.
  QueuedFrame frame = std::move(m_frames.front());
  m_frames.pop_front();
  // A frame larger than the reader's buffer is cut to fMaxSize and the rest reported as truncated:
  // 1500 bytes into 1000 gives 1000 and 500.
  fFrameSize = static_cast<unsigned>(std::min<std::size_t>(frame.data.size(), fMaxSize));
  fNumTruncatedBytes = static_cast<unsigned>(frame.data.size() - fFrameSize);
  if (fNumTruncatedBytes > 0) {
    envir() << "MultiFramedRTPSource::doGetNextFrame1(): The total received frame size exceeds the "
               "client's buffer size ("
            << fMaxSize << ").  " << fNumTruncatedBytes
            << " bytes of trailing data will be dropped!\n";
  }
  // An empty frame (a zero-length MPEG4-GENERIC access unit) has no data to copy.
  if (fFrameSize > 0) std::memcpy(fTo, frame.data.data(), fFrameSize);
  fPresentationTime = frame.presentationTime;
  fDurationInMicroseconds = 0;
  // m_delivering stays true across afterGetting, so a doGetNextFrame from inside the callback
  // schedules deliverTask rather than recursing.
  m_delivering = true;
  afterGetting(this);
  m_delivering = false;
}

}  // namespace streamkit
