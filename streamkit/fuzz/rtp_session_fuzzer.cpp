/*
 * Fuzz target: the first byte picks one of the seven rtpmap lines in kSdp for a one-media SDP.
 * That session's first subsession is initiated without a connection and drained by a DropSink,
 * while the remaining bytes arrive as packets. The sink is closed before the session.
 */
#include <cstdint>
#include <memory>
#include <span>

#include "streamkit/streamkit.h"

// Whole receive path: packets (RTP, or RTCP when the flag byte is odd) into a subsession whose
// codec the first byte picks, read by a sink with a small buffer (exercises truncation).
namespace {
// Keeps reading without end: each completed read starts the next one from inside its after-getting
// function, always into the same 512-byte buffer.
class DropSink : public MediaSink {
 public:
  explicit DropSink(UsageEnvironment& env) : MediaSink(env) {}
  Boolean continuePlaying() override {
    if (fSource == nullptr) return False;
    fSource->getNextFrame(
        m_buffer, sizeof(m_buffer),
        [](void* d, unsigned, unsigned, timeval, unsigned) {
          static_cast<DropSink*>(d)->continuePlaying();
        },
        this, onSourceClosure, this);
    return True;
  }
  unsigned char m_buffer[512];
};
const char* const kSdp[] = {
    "H264/90000",
    "H265/90000",
    "VP9/90000",
    "JPEG/90000",
    "OPUS/48000/2",
    "VP8/90000",
    "MPEG4-GENERIC/44100/2\r\na=fmtp:96 sizelength=13;indexlength=3;indexdeltalength=3"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  std::unique_ptr<BasicTaskScheduler> scheduler(BasicTaskScheduler::createNew());
  std::unique_ptr<BasicUsageEnvironment> env(BasicUsageEnvironment::createNew(*scheduler));
  const std::string sdp =
      std::string("m=video 0 RTP/AVP 96\r\na=rtpmap:96 ") + kSdp[data[0] % 7] + "\r\n";
  MediaSession* session = MediaSession::createNew(*env, sdp.c_str());
  MediaSubsession* subsession = MediaSubsessionIterator(*session).next();
  subsession->setStreamingOverConnection(nullptr);
  subsession->initiate();
  auto* sink = new DropSink(*env);
  sink->startPlaying(*subsession->readSource(), nullptr, nullptr);
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  while (rest.size() >= 3) {
    // The big-endian length is clamped to what follows the 3-byte packet header. For example, rest
    // 01 00 00 plus 5 bytes asks for 256 but gets 5, which ends the loop.
    const std::size_t length = std::min<std::size_t>((rest[0] << 8) | rest[1], rest.size() - 3);
    const auto packet = rest.subspan(3, length);
    if (rest[2] & 1)
      subsession->deliverRTCPPacket(packet);
    else
      subsession->deliverRTPPacket(packet);
    rest = rest.subspan(3 + length);
  }
  Medium::close(sink);
  Medium::close(session);
  return 0;
}
