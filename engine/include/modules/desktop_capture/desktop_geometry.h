/*
 * Integer value types for desktop geometry: a point or offset, a size, and a rectangle stored as
 * its four edges. Rectangles are built through the static Make functions, which turn an origin and
 * a size into edges. Width and height are then derived back from those edges. Everything here
 * except IntersectWith is constexpr.
 */
#pragma once

#include <cstdint>

namespace webrtc {

// A point or an offset on the desktop, in pixels.
class DesktopVector {
 public:
  constexpr DesktopVector() = default;
  constexpr DesktopVector(int32_t x, int32_t y) : x_(x), y_(y) {}

  constexpr int32_t x() const { return x_; }
  constexpr int32_t y() const { return y_; }
  constexpr bool equals(const DesktopVector& other) const {
    return x_ == other.x_ && y_ == other.y_;
  }

 private:
  int32_t x_ = 0;
  int32_t y_ = 0;
};

class DesktopSize {
 public:
  constexpr DesktopSize() = default;
  constexpr DesktopSize(int32_t width, int32_t height)
      : width_(width), height_(height) {}

  constexpr int32_t width() const { return width_; }
  constexpr int32_t height() const { return height_; }
  // Zero or negative in either dimension counts as empty, e.g. 0x10 or 5x-1.
  constexpr bool is_empty() const { return width_ <= 0 || height_ <= 0; }
  constexpr bool equals(const DesktopSize& other) const {
    return width_ == other.width_ && height_ == other.height_;
  }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// A rectangle: left and top inclusive, right and bottom exclusive.
class DesktopRect {
 public:
  static constexpr DesktopRect MakeSize(const DesktopSize& size) {
    return DesktopRect(0, 0, size.width(), size.height());
  }
  static constexpr DesktopRect MakeWH(int32_t width, int32_t height) {
    return DesktopRect(0, 0, width, height);
  }
  static constexpr DesktopRect MakeXYWH(int32_t x,
                                        int32_t y,
                                        int32_t width,
                                        int32_t height) {
    // Turns origin and size into edges: MakeXYWH(10, 20, 30, 40) has left 10, top 20, right 40,
    // bottom 60.
    return DesktopRect(x, y, x + width, y + height);
  }
  static constexpr DesktopRect MakeOriginSize(const DesktopVector& origin,
                                              const DesktopSize& size) {
    return MakeXYWH(origin.x(), origin.y(), size.width(), size.height());
  }

  constexpr DesktopRect() = default;

  constexpr int32_t left() const { return left_; }
  constexpr int32_t top() const { return top_; }
  constexpr int32_t right() const { return right_; }
  constexpr int32_t bottom() const { return bottom_; }
  // Derived from the edges, so a rectangle whose right lies left of its left edge has a negative
  // width.
  constexpr int32_t width() const { return right_ - left_; }
  constexpr int32_t height() const { return bottom_ - top_; }
  constexpr DesktopVector top_left() const {
    return DesktopVector(left_, top_);
  }
  constexpr DesktopSize size() const { return DesktopSize(width(), height()); }
  // Empty when either pair of edges meets or crosses, so right equal to left already gives an
  // empty rectangle.
  constexpr bool is_empty() const { return left_ >= right_ || top_ >= bottom_; }
  constexpr bool equals(const DesktopRect& other) const {
    return left_ == other.left_ && top_ == other.top_ &&
           right_ == other.right_ && bottom_ == other.bottom_;
  }

  // Shrinks this rectangle to its overlap with `rect` (empty when they do not
  // overlap).
  void IntersectWith(const DesktopRect& rect);

 private:
  // Private: rectangles come only from the Make functions or from the default constructor, whose
  // edges are all 0.
  constexpr DesktopRect(int32_t left,
                        int32_t top,
                        int32_t right,
                        int32_t bottom)
      : left_(left), top_(top), right_(right), bottom_(bottom) {}

  int32_t left_ = 0;
  int32_t top_ = 0;
  int32_t right_ = 0;
  int32_t bottom_ = 0;
};

}  // namespace webrtc
