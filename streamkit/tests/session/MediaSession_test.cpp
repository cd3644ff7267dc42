/*
 * Tests MediaSession and MediaSubsession built from SDP text. The usual order is open, then
 * optionally setStreamingOverConnection, then initiate, then play, which starts a RecordingSink on
 * the subsession's read source. Packets arrive either over loopback UDP, which needs the scheduler
 * stepped by runFor, or through deliverRTPPacket and deliverRTCPPacket, which reach the sink
 * before returning. The tests cover port choice, reordering, sender-report timing, receiver
 * reports, picture loss indications and the BYE sent on close.
 */
#include "streamkit/MediaSession.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "net/UdpSocket.h"
#include "rtcp/RtcpPacket.h"
#include "rtp/SenderTimeline.h"
#include "streamkit/BasicTaskScheduler.h"
#include "streamkit/BasicUsageEnvironment.h"
#include "streamkit/RTCPInstance.h"
#include "support/RtpBuilder.h"
#include "util/ByteReader.h"

namespace {

using streamkit::test::Bytes;

// Holds one frame as the sink got it: the bytes copied out of the sink's buffer and the
// presentation time.
struct Delivered {
  std::string bytes;
  timeval pts;
};

// Reads frames of one source into a vector.
class RecordingSink : public MediaSink {
 public:
  explicit RecordingSink(UsageEnvironment& env) : MediaSink(env) {}
  std::vector<Delivered> frames;

 protected:
  // Asks the source for the next frame into m_buffer. Because after calls this again, a read stays
  // pending until the source closes. With no source it returns False, so startPlaying fails.
  Boolean continuePlaying() override {
    if (fSource == nullptr) return False;
    fSource->getNextFrame(m_buffer, sizeof(m_buffer), after, this, onSourceClosure, this);
    return True;
  }

 private:
  // Copies exactly size bytes, since the buffer still holds older bytes past them, and records
  // pts. The other two counts are not used.
  static void after(void* data, unsigned size, unsigned, timeval pts, unsigned) {
    auto* sink = static_cast<RecordingSink*>(data);
    sink->frames.push_back({std::string(reinterpret_cast<char*>(sink->m_buffer), size), pts});
    sink->continuePlaying();
  }
  // 4096 bytes is the most one frame can deliver into this sink.
  unsigned char m_buffer[4096];
};

class MediaSessionTest : public ::testing::Test {
 protected:
  // Closes the sink before the session it reads from. A test that closes either one itself resets
  // its pointer or replaces it through open.
  void TearDown() override {
    Medium::close(sink);
    Medium::close(session);
  }
  // Replaces session without closing the old one, so a test that opens twice closes the earlier
  // session first.
  MediaSubsession& open(const char* sdp) {
    session = MediaSession::createNew(*env, sdp);
    EXPECT_NE(session, nullptr) << env->getResultMsg();
    MediaSubsessionIterator iter(*session);
    MediaSubsession* subsession = iter.next();
    EXPECT_NE(subsession, nullptr);
    return *subsession;
  }
  // readSource exists only after initiate, so play must follow a successful initiate.
  void play(MediaSubsession& subsession) {
    sink = new RecordingSink(*env);
    ASSERT_TRUE(sink->startPlaying(*subsession.readSource(), nullptr, nullptr));
  }
  // Steps the scheduler until the time is up, so socket reads and timed tasks such as the
  // reordering wait can run.
  void runFor(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) scheduler->SingleStep(1000);
  }

  // scheduler is declared before env, so env is destroyed first while the scheduler it was built
  // on still exists.
  std::unique_ptr<BasicTaskScheduler> scheduler{BasicTaskScheduler::createNew()};
  std::unique_ptr<BasicUsageEnvironment> env{BasicUsageEnvironment::createNew(*scheduler)};
  MediaSession* session = nullptr;
  RecordingSink* sink = nullptr;
};

// A failed parse leaves the parser's message as the result. A bad m= line is only printed to
// stderr, and the session is still made, with no subsessions.
TEST_F(MediaSessionTest, FailedTextsLeaveTheReasonAndBadMediaLinesArePrinted) {
  EXPECT_EQ(MediaSession::createNew(*env, "garbage"), nullptr);
  EXPECT_STREQ(env->getResultMsg(), "Invalid SDP line: garbage");
  testing::internal::CaptureStderr();
  session = MediaSession::createNew(
      *env, "m=video 5004 RTP/AVP \r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 H264\r\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bad SDP \"m=\" line: m=video 5004 RTP/AVP \n");
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(session->hasSubsessions());
}

// Subsessions come in m= order, and next returns nullptr after the last. attrVal_str reads fmtp
// values and gives "" for a missing one. Static type 0 with no rtpmap is PCMU at 8000 Hz.
TEST_F(MediaSessionTest, SubsessionsInOrderWithTheirAttributes) {
  session = MediaSession::createNew(*env,
                                    "s=cam\r\na=control:rtsp://cam/\r\nm=video 0 RTP/AVP "
                                    "96\r\na=rtpmap:96 h265/90000\r\na=control:track1\r\n"
                                    "a=fmtp:96 sprop-vps=QAE=;sprop-depack-buf-nalus=0\r\nm=audio "
                                    "0 RTP/AVP 0\r\na=control:track2\r\n");
  ASSERT_NE(session, nullptr);
  EXPECT_STREQ(session->controlPath(), "rtsp://cam/");
  MediaSubsessionIterator iter(*session);
  MediaSubsession* video = iter.next();
  MediaSubsession* audio = iter.next();
  EXPECT_EQ(iter.next(), nullptr);
  ASSERT_NE(audio, nullptr);
  EXPECT_STREQ(video->mediumName(), "video");
  EXPECT_STREQ(video->codecName(), "H265");
  EXPECT_STREQ(video->controlPath(), "track1");
  EXPECT_STREQ(video->attrVal_str("sprop-vps"), "QAE=");
  EXPECT_STREQ(video->attrVal_str("missing"), "");
  EXPECT_STREQ(audio->codecName(), "PCMU");
  EXPECT_EQ(audio->rtpTimestampFrequency(), 8000u);
  EXPECT_EQ(video->readSource(), nullptr);  // nothing before initiate
}

TEST_F(MediaSessionTest, InitiateFailsForUnknownPayloadFormats) {
  MediaSubsession& subsession = open("m=video 0 RTP/AVP 96\r\na=rtpmap:96 FOO/90000\r\n");
  // An unknown codec fails initiate and leaves no source and no RTP socket.
  EXPECT_FALSE(subsession.initiate());
  EXPECT_STREQ(env->getResultMsg(), "RTP payload format unknown or not supported");
  EXPECT_EQ(subsession.readSource(), nullptr);
  EXPECT_EQ(subsession.rtpSocketNum(), -1);
}

TEST_F(MediaSessionTest, RawUdpDatagramsAreFramesAndSrtpIsRefused) {
  MediaSubsession& raw = open("m=video 0 RAW/RAW/UDP 33\r\n");
  raw.setStreamingOverConnection(nullptr);
  // Packets are handed in by deliverRTPPacket. For RAW/RAW/UDP each datagram becomes one frame
  // unchanged.
  ASSERT_TRUE(raw.initiate());
  play(raw);
  raw.deliverRTPPacket(Bytes{0x47, 0x40, 0x00, 0x10});
  ASSERT_EQ(sink->frames.size(), 1u);
  EXPECT_EQ(sink->frames[0].bytes, std::string("\x47\x40\x00\x10", 4));
  // The sink is closed and cleared before the session, so TearDown closes only the next session.
  Medium::close(sink);
  sink = nullptr;
  Medium::close(session);

  MediaSubsession& srtp = open("m=audio 0 RTP/SAVP 0\r\n");
  // RTP/SAVP passes parsing but is refused at initiate with its own message.
  EXPECT_FALSE(srtp.initiate());
  EXPECT_STREQ(env->getResultMsg(), "SRTP (RTP/SAVP) is not supported");
}

TEST_F(MediaSessionTest, PortsFromTheSdpOrEphemeral) {
  // An odd port listens on the even one below it; unicast RTSP sessions take ephemeral ports.
  MediaSubsession& fixed = open("m=audio 0 RTP/AVP 0\r\n");
  ASSERT_TRUE(fixed.initiate());
  // SDP port 0 gives an ephemeral even port, and an RTCP socket is opened as well.
  const unsigned short ephemeral = fixed.clientPortNum();
  EXPECT_NE(ephemeral, 0);
  EXPECT_EQ(ephemeral % 2, 0);
  EXPECT_NE(fixed.rtcpSocketNum(), -1);
  EXPECT_TRUE(fixed.initiate());  // again: nothing changes
  EXPECT_EQ(fixed.clientPortNum(), ephemeral);
  Medium::close(session);

  // ephemeral + 1 is odd, so the SDP port rounds down to the even port just freed by closing the
  // first session.
  const std::string odd =
      "m=audio " + std::to_string(ephemeral + 1) + " RTP/AVP 0\r\nc=IN IP4 127.0.0.1\r\n";
  MediaSubsession& fromSdp = open(odd.c_str());
  ASSERT_TRUE(fromSdp.initiate());
  EXPECT_EQ(fromSdp.clientPortNum(), ephemeral);
  Medium::close(session);

  MediaSubsession& ignored = open(odd.c_str());
  // The flag is set before initiate, so the SDP port is passed over. Only evenness is checked
  // because the new ephemeral port may differ.
  session->setIgnoreUnicastSDPPorts(True);
  ASSERT_TRUE(ignored.initiate());
  EXPECT_EQ(ignored.clientPortNum() % 2, 0);
}

TEST_F(MediaSessionTest, UdpPacketsBecomeFramesOnceReadingStarts) {
  MediaSubsession& subsession =
      open("m=video 0 RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 H264/90000\r\n");
  ASSERT_TRUE(subsession.initiate());
  auto sender = streamkit::net::UdpSocket::open(AF_INET, 0, false);
  auto target = *streamkit::net::resolve("127.0.0.1", subsession.clientPortNum());
  const Bytes before = streamkit::test::rtpPacket({.sequenceNumber = 1}, {0x65, 1});
  ASSERT_TRUE(sender.sendTo(before, target));
  runFor(std::chrono::milliseconds(20));
  // No datagram is read before a sink starts, so this packet waits in the socket and the reception
  // count stays 0.
  EXPECT_EQ(subsession.rtpSource()->receptionStatsDB().totNumPacketsReceived(),
            0u);  // nobody reads yet

  play(subsession);
  // Out of order, one with the wrong payload type, a STAP-A with two units.
  ASSERT_TRUE(sender.sendTo(
      streamkit::test::rtpPacket({.sequenceNumber = 11}, {0x18, 0, 2, 0x67, 1, 0, 2, 0x68, 2}),
      target));
  ASSERT_TRUE(sender.sendTo(
      streamkit::test::rtpPacket({.payloadType = 97, .sequenceNumber = 12}, {0x65, 9}), target));
  ASSERT_TRUE(sender.sendTo(streamkit::test::rtpPacket({.sequenceNumber = 10}, {0x65, 3}), target));
  // The packet queued in the socket before reading started comes first; 2..9 are then missing
  // and given up after the reordering wait.
  runFor(std::chrono::milliseconds(150));
  // The frames are packet 1, packet 10, then the two units of packet 11, making 4. Only the 3
  // packets of type 96 are counted.
  ASSERT_EQ(sink->frames.size(), 4u);
  EXPECT_EQ(sink->frames[0].bytes, std::string("\x65\x01", 2));
  EXPECT_EQ(sink->frames[1].bytes, std::string("\x65\x03", 2));
  EXPECT_EQ(sink->frames[2].bytes, std::string("\x67\x01", 2));
  EXPECT_EQ(sink->frames[3].bytes, std::string("\x68\x02", 2));
  EXPECT_EQ(subsession.rtpSource()->receptionStatsDB().totNumPacketsReceived(), 3u);
  // Wall-clock based presentation times.
  timeval now{};
  gettimeofday(&now, nullptr);
  // Before any sender report, presentation times follow the wall clock, so the first lies within 2
  // s of now.
  EXPECT_LE(std::abs(now.tv_sec - sink->frames[0].pts.tv_sec), 2);
}

TEST_F(MediaSessionTest, SenderReportMovesPresentationTimesToTheSenderClock) {
  MediaSubsession& subsession = open("m=audio 0 RTP/AVP 0\r\n");
  // A no-op sender means media come over the connection, so initiate opens no UDP socket.
  subsession.setStreamingOverConnection([](std::span<const std::uint8_t>) {});
  ASSERT_TRUE(subsession.initiate());
  EXPECT_EQ(subsession.rtpSocketNum(), -1);  // no UDP when media come over the connection
  play(subsession);
  subsession.deliverRTPPacket(
      streamkit::test::rtpPacket({.payloadType = 0, .sequenceNumber = 1, .timestamp = 8000}, {1}));
  // The frame is already in the sink because delivery runs within deliverRTPPacket.
  ASSERT_EQ(sink->frames.size(), 1u);
  const timeval first = sink->frames[0].pts;

  // SR: RTP 8000 was sent 10 s before our first packet arrived.
  Bytes sr;
  // The header is version 2 with no report blocks, packet type 200 and a length of 6. That length
  // is the 7 words of the packet (header, SSRC, 8-byte NTP time, RTP time and two counts) minus
  // one.
  streamkit::appendU8(sr, 0x80);
  streamkit::appendU8(sr, 200);
  streamkit::appendU16(sr, 6);
  streamkit::appendU32(sr, 0x11223344);
  // NTP seconds are first.tv_sec - 10, moved from the Unix epoch by kNtpUnixOffset.
  streamkit::appendU32(
      sr, static_cast<std::uint32_t>(first.tv_sec - 10) + streamkit::rtp::kNtpUnixOffset);
  // NTP fraction is microseconds scaled to units of 2^-32 s, so 500000 µs gives 2^31.
  streamkit::appendU32(
      sr, static_cast<std::uint32_t>(
              (std::uint64_t{static_cast<std::uint64_t>(first.tv_usec)} << 32) / 1000000));
  // RTP time 8000 is paired with that NTP time, followed by a packet count of 1 and an octet count
  // of 160.
  streamkit::appendU32(sr, 8000);
  streamkit::appendU32(sr, 1);
  streamkit::appendU32(sr, 160);
  subsession.deliverRTCPPacket(sr);
  subsession.deliverRTPPacket(
      streamkit::test::rtpPacket({.payloadType = 0, .sequenceNumber = 2, .timestamp = 8800}, {2}));
  ASSERT_EQ(sink->frames.size(), 2u);
  const auto micros = [](timeval t) { return std::int64_t{t.tv_sec} * 1000000 + t.tv_usec; };
  EXPECT_NEAR(static_cast<double>(micros(sink->frames[1].pts) - micros(first)), -10e6 + 100000, 2);
  EXPECT_TRUE(subsession.rtpSource()->hasBeenSynchronizedUsingRTCP());
}

TEST_F(MediaSessionTest, ReceiverReportsGoToTheDestinationOrTheConnection) {
  MediaSubsession& subsession = open("m=video 0 RTP/AVP 96\r\na=rtpmap:96 VP9/90000\r\n");
  ASSERT_TRUE(subsession.initiate());
  play(subsession);
  auto server = streamkit::net::UdpSocket::open(AF_INET, 0, false);
  // setDestinations sends this subsession's RTCP to the server socket's port.
  ASSERT_TRUE(subsession.setDestinations("127.0.0.1", server.localPort()));
  auto sender = streamkit::net::UdpSocket::open(AF_INET, 0, false);
  // No sequence number is given, so the builder's default applies. The report must echo it as 1000
  // in its low 16 bits.
  ASSERT_TRUE(sender.sendTo(streamkit::test::rtpPacket({.ssrc = 0xabc}, {0x0c, 1}),
                            *streamkit::net::resolve("127.0.0.1", subsession.clientPortNum())));
  runFor(std::chrono::milliseconds(20));
  subsession.rtcpInstance()->sendReport();
  std::uint8_t buffer[1500];
  std::optional<std::size_t> size;
  // Polls up to 100 times, 1 ms apart, since the report crosses UDP.
  for (int i = 0; i < 100 && !size; ++i) {
    size = server.receive(buffer);
    if (!size) usleep(1000);
  }
  ASSERT_TRUE(size.has_value());
  const auto parsed = streamkit::rtcp::parseCompound(std::span<const std::uint8_t>(buffer, *size));
  ASSERT_TRUE(std::holds_alternative<streamkit::rtcp::CompoundPacket>(parsed));
  const auto& rr = std::get<streamkit::rtcp::CompoundPacket>(parsed).receiverReports.at(0);
  ASSERT_EQ(rr.reports.size(), 1u);
  EXPECT_EQ(rr.reports[0].ssrc, 0xabcu);
  EXPECT_EQ(rr.reports[0].highestExtSeq & 0xffff, 1000u);

  // Moving to the RTSP connection: reports now go through the sender, and can be held back.
  std::vector<Bytes> sent;
  // Switching to the connection after initiate closes the RTP socket, and reports now go through
  // the callback at once.
  subsession.setStreamingOverConnection(
      [&](std::span<const std::uint8_t> p) { sent.emplace_back(p.begin(), p.end()); });
  EXPECT_EQ(subsession.rtpSocketNum(), -1);
  subsession.rtcpInstance()->sendReport();
  EXPECT_EQ(sent.size(), 1u);
  subsession.deliverRTPPacket(
      streamkit::test::rtpPacket({.sequenceNumber = 1001, .ssrc = 0xabc}, {0x0c, 2}));
  // The hand-delivered packet adds to the one received over UDP, giving 2.
  EXPECT_EQ(subsession.rtpSource()->receptionStatsDB().totNumPacketsReceived(), 2u);
  // The session is closed here, not in TearDown, because its BYE goes through a callback that
  // refers to the local sent.
  Medium::close(sink);
  sink = nullptr;
  Medium::close(session);  // closing sends BYE
  session = nullptr;
  // sent holds the earlier report and then the BYE.
  ASSERT_EQ(sent.size(), 2u);
  const auto bye = streamkit::rtcp::parseCompound(sent[1]);
  EXPECT_EQ(std::get<streamkit::rtcp::CompoundPacket>(bye).byes.size(), 1u);
}

TEST_F(MediaSessionTest, PictureLossIndicationNamesEachSender) {
  MediaSubsession& subsession = open("m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n");
  std::vector<Bytes> sent;
  subsession.setStreamingOverConnection(
      [&](std::span<const std::uint8_t> p) { sent.emplace_back(p.begin(), p.end()); });
  ASSERT_TRUE(subsession.initiate());
  play(subsession);
  subsession.rtcpInstance()->sendPictureLossIndication();
  // A PLI needs a media sender's SSRC, so with none heard nothing is sent.
  EXPECT_TRUE(sent.empty());  // no sender heard yet
  subsession.deliverRTPPacket(
      streamkit::test::rtpPacket({.payloadType = 96, .ssrc = 0xabc}, {0x65, 1}));
  subsession.rtcpInstance()->sendPictureLossIndication();
  ASSERT_EQ(sent.size(), 1u);
  const auto parsed = streamkit::rtcp::parseCompound(sent[0]);
  ASSERT_TRUE(std::holds_alternative<streamkit::rtcp::CompoundPacket>(parsed));
  const auto& compound = std::get<streamkit::rtcp::CompoundPacket>(parsed);
  ASSERT_EQ(compound.receiverReports.size(), 1u);  // a compound starts with a report
  const Bytes& packet = sent[0];
  ASSERT_GE(packet.size(), 12u);
  // The PLI is the last 12 bytes: a 4-byte header, the reporter's SSRC and the media sender's
  // SSRC.
  const Bytes pli(packet.end() - 12, packet.end());
  EXPECT_EQ(pli[0], 0x81);  // V=2, FMT=1
  EXPECT_EQ(pli[1], 206);   // payload-specific feedback
  // The length field is 12 / 4 - 1 = 2 words.
  EXPECT_EQ(pli[3], 2);
  const auto ssrcAt = [&](size_t i) {
    return std::uint32_t{pli[i]} << 24 | std::uint32_t{pli[i + 1]} << 16 |
           std::uint32_t{pli[i + 2]} << 8 | pli[i + 3];
  };
  // The reporter SSRC is this receiver's own, the same one its receiver report carries.
  EXPECT_EQ(ssrcAt(4), compound.receiverReports[0].ssrc);
  EXPECT_EQ(ssrcAt(8), 0xabcu);
  // Closed here: closing sends a BYE through the sender, which must still be alive.
  Medium::close(sink);
  sink = nullptr;
  Medium::close(session);
  session = nullptr;
}

TEST_F(MediaSessionTest, MissingPacketIsWaitedForThenSkipped) {
  MediaSubsession& subsession = open("m=audio 0 RTP/AVP 8\r\n");
  subsession.setStreamingOverConnection(nullptr);
  ASSERT_TRUE(subsession.initiate());
  play(subsession);
  subsession.deliverRTPPacket(
      streamkit::test::rtpPacket({.payloadType = 8, .sequenceNumber = 1}, {1}));
  subsession.deliverRTPPacket(
      streamkit::test::rtpPacket({.payloadType = 8, .sequenceNumber = 3}, {3}));
  // Packet 3 is held because 2 is missing.
  EXPECT_EQ(sink->frames.size(), 1u);
  const auto start = std::chrono::steady_clock::now();
  runFor(std::chrono::milliseconds(30));
  // After 30 ms the wait for packet 2 is still running.
  EXPECT_EQ(sink->frames.size(), 1u);  // still waiting for 2
  while (sink->frames.size() < 2 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
    scheduler->SingleStep(1000);
  }
  // Packet 3 is released only after the wait for 2 ends, at least 95 ms after it arrived.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
  ASSERT_EQ(sink->frames.size(), 2u);
  EXPECT_EQ(sink->frames[1].bytes, "\x03");
}

}  // namespace
