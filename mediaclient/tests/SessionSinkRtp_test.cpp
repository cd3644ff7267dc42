// SessionSink reading a real RTP source: frames arrive behind the start code, an oversized frame is
// dropped with both console lines and the buffer grows for the next ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Environment.h"
#include "RecordingCallback.h"
#include "SessionSink.h"
#include "streamkit/MediaSession.h"

namespace {

std::vector<std::uint8_t> rtp(std::uint16_t seq, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> packet(12 + payload.size());
  packet[0] = 0x80;
  packet[1] = 96;
  packet[2] = static_cast<std::uint8_t>(seq >> 8);
  packet[3] = static_cast<std::uint8_t>(seq);
  packet[7] = 1;   // timestamp
  packet[11] = 7;  // SSRC
  std::copy(payload.begin(), payload.end(), packet.begin() + 12);
  return packet;
}

TEST(SessionSinkRtpTest, OversizedNalUnitIsDroppedAndTheBufferGrows) {
  char stop = 0;
  Environment env(stop);
  RecordingCallback callback;
  MediaSession* session =
      MediaSession::createNew(env, "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n");
  ASSERT_NE(session, nullptr);
  MediaSubsession* subsession = MediaSubsessionIterator(*session).next();
  subsession->setStreamingOverConnection(nullptr);
  ASSERT_TRUE(subsession->initiate());
  SessionSink* sink = SessionSink::createNew(env, &callback, 2097152);
  ASSERT_TRUE(sink->startPlaying(*subsession->readSource(), nullptr, nullptr));

  // A 3 MiB IDR slice in FU-A fragments of 1400 bytes, then a small one.
  const std::size_t nalSize = 3u << 20;
  std::uint16_t seq = 0;
  testing::internal::CaptureStderr();
  for (std::size_t offset = 1; offset < nalSize; offset += 1400) {
    const std::size_t piece = std::min<std::size_t>(1400, nalSize - offset);
    std::vector<std::uint8_t> payload = {
        0x7c, static_cast<std::uint8_t>(0x05 | (offset == 1 ? 0x80 : 0) |
                                        (offset + piece == nalSize ? 0x40 : 0))};
    payload.resize(2 + piece, 0xab);
    subsession->deliverRTPPacket(rtp(seq++, payload));
  }
  subsession->deliverRTPPacket(rtp(seq++, {0x41, 0x9a, 0x02}));
  const std::string console = testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      console,
      "MultiFramedRTPSource::doGetNextFrame1(): The total received frame size exceeds the client's "
      "buffer size (2097148).  1048580 bytes of trailing data will be dropped!\n"
      "buffer too small 2097152 allocate bigger one\n");
  ASSERT_EQ(callback.frames.size(), 1u);
  EXPECT_EQ(callback.frames[0].bytes, (std::vector<std::uint8_t>{0, 0, 0, 1, 0x41, 0x9a, 0x02}));
  EXPECT_EQ(sink->bufferSize(), 4194304u);
  EXPECT_EQ(subsession->rtpSource()->receptionStatsDB().totNumPacketsReceived(), seq);

  Medium::close(sink);
  Medium::close(session);
}

}  // namespace
