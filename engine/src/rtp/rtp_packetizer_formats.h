#pragma once

// The payload formats behind RtpPacketizer::Create, and the helpers they
// share. Internal to the packetizers.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rtp/rtp_packetizer.h"

namespace webrtc::internal {

std::unique_ptr<RtpPacketizer> CreateVp8Packetizer(size_t max_payload_size);
std::unique_ptr<RtpPacketizer> CreateVp9Packetizer(size_t max_payload_size);
std::unique_ptr<RtpPacketizer> CreateH264Packetizer(size_t max_payload_size);
std::unique_ptr<RtpPacketizer> CreateH265Packetizer(size_t max_payload_size);
std::unique_ptr<RtpPacketizer> CreateAudioPacketizer();

// Splits `total` bytes into the fewest fragments of at most `capacity` bytes
// (capacity > 0), all of nearly the same size: the first `total % count` are
// one byte longer than the rest, so that no last fragment is left tiny.
class EqualFragments {
 public:
  EqualFragments(size_t total, size_t capacity);

  size_t count() const { return count_; }
  // Size of fragment `index` (< count()).
  size_t size(size_t index) const {
    return base_size_ + (index < longer_count_ ? 1 : 0);
  }

 private:
  size_t count_ = 0;
  size_t base_size_ = 0;
  size_t longer_count_ = 0;
};

// A random 15-bit picture id to start a video stream with.
uint16_t RandomPictureId();

}  // namespace webrtc::internal
