// Fits arbitrary regions of interest to arbitrary pictures and computes the scaler's output
// size, as the option values and decoded frames of a live source can make them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ScalerGeometry.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

int32_t read32(const uint8_t* data) {
  uint32_t value = 0;
  std::memcpy(&value, data, sizeof(value));
  return static_cast<int32_t>(value);
}

int nonNegative(int32_t value) { return value < 0 ? -(value + 1) : value; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 32) return 0;
  // Option reading keeps offsets at 0 or more and region sizes at 0 (whole) or more; decoded
  // pictures are at least 1 x 1.
  ScalerRegion region{nonNegative(read32(data)) % 100000, nonNegative(read32(data + 4)) % 100000,
                      nonNegative(read32(data + 8)), nonNegative(read32(data + 12))};
  const int width = 1 + nonNegative(read32(data + 16)) % kMaxScaledSide;
  const int height = 1 + nonNegative(read32(data + 20)) % kMaxScaledSide;
  fitRegion(region, width, height);
  check(region.x >= 0 && region.y >= 0 && region.width >= 1 && region.height >= 1);
  check(int64_t{region.x} + region.width <= width);
  check(int64_t{region.y} + region.height <= height);
  const auto scaled = scaledSize(region, read32(data + 24), read32(data + 28));
  if (scaled) {
    check(scaled->first >= 1 && scaled->first <= kMaxScaledSide);
    check(scaled->second >= 1 && scaled->second <= kMaxScaledSide);
  }
  return 0;
}
