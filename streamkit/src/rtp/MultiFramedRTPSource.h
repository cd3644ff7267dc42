#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "codecs/Depacketizer.h"
#include "rtp/ReorderBuffer.h"
#include "rtp/SenderTimeline.h"
#include "streamkit/RTPSource.h"

namespace streamkit {

// The RTP source of a subsession: takes packets from its UDP socket (or handed in from an RTSP
// connection), checks them, keeps reception statistics and presentation times per sender, puts
// them back in order and turns them into frames through the codec's depacketizer. One frame per
// read. Reading starts with the first read and stops with stopGettingFrames(); packets that come
// in while nobody reads are dropped and not counted. Lives on the event-loop thread.
class MultiFramedRTPSource : public RTPSource {
 public:
  using RtcpHandler = std::function<void(std::span<const std::uint8_t>)>;

  // `socketFd` (not owned; -1: packets only come through deliverPacket).
  static MultiFramedRTPSource* createNew(UsageEnvironment& env, int socketFd,
                                         unsigned char payloadFormat, unsigned timestampFrequency,
                                         std::string mimeType,
                                         std::unique_ptr<Depacketizer> depacketizer);

  char const* MIMEtype() const override { return m_mimeType.c_str(); }

  // Replaces the socket (-1: none), e.g. when media move to an RTSP connection.
  void setSocket(int socketFd);
  // With RTCP multiplexed on the RTP port, RTCP packets go here.
  void setRtcpHandler(RtcpHandler handler) { m_rtcpHandler = std::move(handler); }

  // Raw UDP transport (no RTP header): every datagram is one frame.
  void setRawUdp(bool raw) { m_rawUdp = raw; }

  // One packet as it came off the wire.
  void deliverPacket(std::span<const std::uint8_t> packet, timeval arrival);
  // From an RTCP sender report of `ssrc`.
  void noteSenderReport(std::uint32_t ssrc, std::uint32_t ntpSeconds, std::uint32_t ntpFraction,
                        std::uint32_t rtpTimestamp, timeval arrival);

  bool isReading() const { return m_reading; }
  unsigned droppedFrames() const { return m_droppedFrames; }

 protected:
  MultiFramedRTPSource(UsageEnvironment& env, int socketFd, unsigned char payloadFormat,
                       unsigned timestampFrequency, std::string mimeType,
                       std::unique_ptr<Depacketizer> depacketizer);
  ~MultiFramedRTPSource() override;

  void doGetNextFrame() override;
  void doStopGettingFrames() override;

 private:
  struct QueuedFrame {
    Frame data;
    timeval presentationTime;
  };

  static void incomingPacketHandler(void* clientData, int mask);
  static void reorderTimeout(void* clientData);
  static void deliverTask(void* clientData);
  void readSocket();
  void drainReorderBuffer();
  void deliverFrame();
  void deliverIfWaiting();
  void queueFrame(Frame frame, timeval presentationTime);
  void updateStats(const rtp::RtpPacket& packet, timeval arrival);

  int m_socketFd;
  std::string m_mimeType;
  std::unique_ptr<Depacketizer> m_depacketizer;
  RtcpHandler m_rtcpHandler;
  rtp::ReorderBuffer m_reorder;
  std::map<std::uint32_t, rtp::SenderTimeline> m_timelines;
  std::deque<QueuedFrame> m_frames;
  std::vector<std::uint8_t> m_packetBuffer;  // one datagram off the socket
  TaskToken m_reorderTask;
  bool m_reading = false;
  bool m_delivering = false;
  bool m_haveSSRC = false;
  bool m_rawUdp = false;
  unsigned m_droppedFrames = 0;
};

}  // namespace streamkit
