#pragma once

#include <cstdint>
#include <optional>
#include <utility>

// The arithmetic of the video scaler, apart from any frame: fitting a region of interest to a
// picture and choosing the output size. Pure functions, so that they can be tested and fuzzed
// on their own.

// A region of interest in pixels of the incoming picture; a width or height of 0 means "up to
// the right or bottom edge".
struct ScalerRegion {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Which members of a region did not fit the picture and were cleared, in the order tested.
struct RegionFit {
  bool clearedX = false;
  bool clearedY = false;
  bool clearedWidth = false;
  bool clearedHeight = false;
};

// Clears each member that does not fit a picture of width x height (sums in 64 bits, so huge
// values cannot wrap), then derives a width or height of 0 from the edges. With a picture
// of at least 1 x 1 the result lies inside it and is at least 1 x 1.
RegionFit fitRegion(ScalerRegion& region, int width, int height);

// Largest output side the scaler allocates; larger or non-positive sizes are refused.
constexpr int kMaxScaledSide = 16384;

// The output size for a fitted region and the requested "width" and "height" (0 = derive from
// the other side and the region's aspect ratio; both 0 = the region's size). Computed in 64
// bits; nullopt when a side comes out below 1 or above kMaxScaledSide.
std::optional<std::pair<int, int>> scaledSize(const ScalerRegion& region, int requestedWidth,
                                              int requestedHeight);
