/*
 * Fits a crop region inside a frame and picks the output size of the scaled picture. A region side
 * of zero stands for the rest of the frame from the region's offset.
 */
#include "ScalerGeometry.h"

RegionFit fitRegion(ScalerRegion& region, int width, int height) {
  RegionFit fit;
  if (region.x != 0 && region.x >= width) {
    region.x = 0;
    fit.clearedX = true;
  }
  if (region.y != 0 && region.y >= height) {
    region.y = 0;
    fit.clearedY = true;
  }
  // int64_t keeps width plus x from overflowing. For example, in a frame 640 wide with x 600 and
  // width 100, 700 > 640 clears the width, and the line below sets it to 640 - 600 = 40.
  if (region.width != 0 && int64_t{region.width} + region.x > width) {
    region.width = 0;
    fit.clearedWidth = true;
  }
  if (region.height != 0 && int64_t{region.height} + region.y > height) {
    region.height = 0;
    fit.clearedHeight = true;
  }
  if (region.width == 0) region.width = width - region.x;
  if (region.height == 0) region.height = height - region.y;
  return fit;
}

std::optional<std::pair<int, int>> scaledSize(const ScalerRegion& region, int requestedWidth,
                                              int requestedHeight) {
  int64_t width = region.width;
  int64_t height = region.height;
  // When only one side is requested, the other keeps the region's aspect ratio. For example,
  // region 640x480 with width 320 gives height 320*480/640 = 240. A side below 1 or above
  // kMaxScaledSide yields nullopt.
  if (requestedWidth != 0 && requestedHeight != 0) {
    width = requestedWidth;
    height = requestedHeight;
  } else if (requestedWidth != 0) {
    width = requestedWidth;
    height = region.width == 0 ? 0 : int64_t{requestedWidth} * region.height / region.width;
  } else if (requestedHeight != 0) {
    height = requestedHeight;
    width = region.height == 0 ? 0 : int64_t{requestedHeight} * region.width / region.height;
  }
  if (width < 1 || height < 1 || width > kMaxScaledSide || height > kMaxScaledSide) {
    return std::nullopt;
  }
  return std::make_pair(static_cast<int>(width), static_cast<int>(height));
}
