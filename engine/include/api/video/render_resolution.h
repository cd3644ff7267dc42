#pragma once

namespace webrtc {

// The largest picture a decoder is expected to produce.
class RenderResolution {
 public:
  constexpr RenderResolution() = default;
  constexpr RenderResolution(int width, int height) : width_(width), height_(height) {}

  constexpr bool Valid() const { return width_ > 0 && height_ > 0; }
  constexpr int Width() const { return width_; }
  constexpr int Height() const { return height_; }

  constexpr bool operator==(const RenderResolution&) const = default;

 private:
  int width_ = 0;
  int height_ = 0;
};

}  // namespace webrtc
