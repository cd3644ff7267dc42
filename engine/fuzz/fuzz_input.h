#pragma once

// Reads a fuzz input as a script: bytes, numbers and byte strings taken from
// the front. Past the end every read gives zeros (or nothing), so a script
// never reads out of its input and always ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace fuzz {

inline std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : rest_(data, size) {}

  bool empty() const { return rest_.empty(); }
  size_t remaining() const { return rest_.size(); }

  uint8_t TakeByte() {
    if (rest_.empty())
      return 0;
    const uint8_t byte = rest_[0];
    rest_ = rest_.subspan(1);
    return byte;
  }
  uint16_t TakeU16() {
    const uint16_t high = TakeByte();
    return static_cast<uint16_t>(high << 8 | TakeByte());
  }
  // At most `count` bytes (fewer at the end of the input).
  std::span<const uint8_t> TakeBytes(size_t count) {
    const std::span<const uint8_t> taken =
        rest_.first(std::min(count, rest_.size()));
    rest_ = rest_.subspan(taken.size());
    return taken;
  }
  // A byte string preceded by its length (two bytes, big-endian).
  std::span<const uint8_t> TakeLengthPrefixed() { return TakeBytes(TakeU16()); }

 private:
  std::span<const uint8_t> rest_;
};

}  // namespace fuzz
