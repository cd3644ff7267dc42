#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace webrtc::internal {

// Reads a bit string most significant bit first, with the Exp-Golomb codes of H.264/H.265
// (ITU-T H.264 section 9.1). Reading past the end sets a sticky failure; every later read
// returns 0, so a parser checks Ok() once at the points where it matters.
class BitstreamReader {
 public:
  explicit BitstreamReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool Ok() const { return ok_; }
  size_t RemainingBits() const { return ok_ ? bytes_.size() * 8 - position_ : 0; }

  // Up to 32 bits.
  uint32_t ReadBits(int count) {
    if (!ok_ || count < 0 || count > 32 || RemainingBits() < static_cast<size_t>(count)) {
      ok_ = false;
      return 0;
    }
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      const uint8_t byte = bytes_[position_ / 8];
      value = (value << 1) | ((byte >> (7 - position_ % 8)) & 1u);
      ++position_;
    }
    return value;
  }
  bool ReadBit() { return ReadBits(1) != 0; }

  void ConsumeBits(size_t count) {
    if (!ok_ || RemainingBits() < count) {
      ok_ = false;
      return;
    }
    position_ += count;
  }

  // ue(v). Codes longer than 32 bits are refused (no conforming field needs them).
  uint32_t ReadExponentialGolomb() {
    int leading_zeros = 0;
    while (ok_ && !ReadBit()) {
      if (++leading_zeros > 31) {
        ok_ = false;
        return 0;
      }
    }
    if (!ok_) return 0;
    const uint64_t suffix = ReadBits(leading_zeros);
    const uint64_t value = (uint64_t{1} << leading_zeros) - 1 + suffix;
    if (value > UINT32_MAX) {
      ok_ = false;
      return 0;
    }
    return static_cast<uint32_t>(value);
  }

  // se(v): 1, -1, 2, -2, ...
  int32_t ReadSignedExponentialGolomb() {
    const uint32_t code = ReadExponentialGolomb();
    if (code & 1) return static_cast<int32_t>((code + 1) / 2);
    return -static_cast<int32_t>(code / 2);
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
  bool ok_ = true;
};

}  // namespace webrtc::internal
