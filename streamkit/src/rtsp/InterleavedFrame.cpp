/*
 * Reads and writes packets framed by a 4-byte header on the RTSP connection. Parsing copies
 * nothing: it returns a view of the payload plus the byte count the caller should drop from its
 * buffer.
 */
#include "rtsp/InterleavedFrame.h"

namespace streamkit::rtsp {

InterleavedFrame parseInterleavedFrame(std::span<const uint8_t> input) {
  InterleavedFrame frame;
  if (input.empty()) return frame;
  // Only the first byte is needed to tell a frame from an RTSP message, so even a 1-byte input
  // gets a definite answer.
  if (input[0] != kInterleavedMagic) {
    frame.status = FrameStatus::kNotAFrame;
    return frame;
  }
  if (input.size() < kInterleavedHeaderSize) return frame;
  // Bytes 24 01 00 05 followed by five payload bytes give channel 1, a 5-byte payload and consumed
  // 9.
  const size_t length = static_cast<size_t>(input[2]) << 8 | input[3];
  if (input.size() < kInterleavedHeaderSize + length) return frame;
  frame.status = FrameStatus::kDone;
  frame.channel = input[1];
  frame.payload = input.subspan(kInterleavedHeaderSize, length);
  frame.consumed = kInterleavedHeaderSize + length;
  return frame;
}

std::vector<uint8_t> serializeInterleavedFrame(uint8_t channel, std::span<const uint8_t> payload) {
  // The length field holds 16 bits, so a longer payload is cut to its first 65535 bytes.
  const size_t length = payload.size() > 0xFFFF ? 0xFFFF : payload.size();
  std::vector<uint8_t> bytes;
  bytes.reserve(kInterleavedHeaderSize + length);
  bytes.push_back(kInterleavedMagic);
  bytes.push_back(channel);
  bytes.push_back(static_cast<uint8_t>(length >> 8));
  bytes.push_back(static_cast<uint8_t>(length & 0xFF));
  bytes.insert(bytes.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length));
  return bytes;
}

}  // namespace streamkit::rtsp
