#pragma once

#include <cstdint>
#include <memory>

#include "modules/desktop_capture/desktop_geometry.h"

namespace webrtc {

// A captured picture: 32-bit pixels in the byte order blue, green, red, alpha
// (libyuv's ARGB), rows `stride()` bytes apart. The frame's rectangle places it
// on the desktop.
class DesktopFrame {
 public:
  static constexpr int kBytesPerPixel = 4;

  virtual ~DesktopFrame();
  DesktopFrame(const DesktopFrame&) = delete;
  DesktopFrame& operator=(const DesktopFrame&) = delete;

  // Size in pixels; the rectangle is the size placed at top_left().
  const DesktopSize& size() const { return size_; }
  DesktopRect rect() const {
    return DesktopRect::MakeOriginSize(top_left_, size_);
  }
  const DesktopVector& top_left() const { return top_left_; }
  void set_top_left(const DesktopVector& top_left) { top_left_ = top_left; }

  // Bytes from one row to the next; at least size().width() * kBytesPerPixel.
  int stride() const { return stride_; }
  uint8_t* data() const { return data_; }
  uint8_t* GetFrameDataAtPos(const DesktopVector& pos) const {
    return data_ + static_cast<ptrdiff_t>(stride_) * pos.y() +
           kBytesPerPixel * pos.x();
  }

 protected:
  // `data` stays owned by the subclass and must outlive the frame's use of it.
  DesktopFrame(DesktopSize size, int stride, uint8_t* data);

 private:
  const DesktopSize size_;
  const int stride_;
  uint8_t* const data_;
  DesktopVector top_left_;
};

// A frame that owns its pixels, rows packed without padding.
class BasicDesktopFrame final : public DesktopFrame {
 public:
  explicit BasicDesktopFrame(DesktopSize size);
  ~BasicDesktopFrame() override;

 private:
  BasicDesktopFrame(DesktopSize size, std::unique_ptr<uint8_t[]> pixels);

  std::unique_ptr<uint8_t[]> pixels_;
};

}  // namespace webrtc
