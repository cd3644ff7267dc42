#pragma once

#include <cstdint>

namespace webrtc {

// Ties an encoder and a decoder of the same call together; unique per process.
class AudioCodecPairId final {
 public:
  static AudioCodecPairId Create();

  bool operator==(const AudioCodecPairId&) const = default;
  uint64_t NumericRepresentation() const { return id_; }

 private:
  explicit AudioCodecPairId(uint64_t id) : id_(id) {}
  uint64_t id_;
};

}  // namespace webrtc
