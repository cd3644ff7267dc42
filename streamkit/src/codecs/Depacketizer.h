#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtp/RtpPacket.h"

namespace streamkit {

namespace sdp {
struct MediaDescription;
}

using Frame = std::vector<std::uint8_t>;

// Turns the payloads of one RTP stream, in sequence order, into frames. One per codec.
class Depacketizer {
 public:
  virtual ~Depacketizer() = default;
  // `afterLoss`: packets were lost just before this one, so a frame in progress is incomplete
  // and must be dropped. Complete frames are appended to `frames`.
  virtual void push(const rtp::RtpPacket& packet, bool afterLoss, std::vector<Frame>& frames) = 0;
  // The sender changed: forget any frame in progress.
  virtual void reset() = 0;
};

// Frames larger than this are dropped while they are assembled.
inline constexpr std::size_t kMaxFrameSize = 32u << 20;

// Collects the pieces of one frame spread over several packets.
class FrameAssembler {
 public:
  bool active() const { return m_active; }
  void start() {
    m_frame.clear();
    m_active = true;
  }
  template <typename Bytes>
  void append(const Bytes& bytes) {
    if (!m_active) return;
    if (m_frame.size() + bytes.size() > kMaxFrameSize) {
      discard();
      return;
    }
    m_frame.insert(m_frame.end(), bytes.begin(), bytes.end());
  }
  void finish(std::vector<Frame>& frames) {
    if (m_active && !m_frame.empty()) frames.push_back(std::move(m_frame));
    discard();
  }
  void discard() {
    m_frame.clear();
    m_active = false;
  }
  Frame& frame() { return m_frame; }

 private:
  Frame m_frame;
  bool m_active = false;
};

// The depacketizer for a codec name, or null when the codec is not supported.
std::unique_ptr<Depacketizer> createDepacketizer(const sdp::MediaDescription& media);

}  // namespace streamkit
