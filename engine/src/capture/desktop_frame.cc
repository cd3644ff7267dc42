/*
 * Desktop frames with a fixed byte count per pixel. The base frame only records size, stride and a
 * pixel pointer it does not own. BasicDesktopFrame allocates tightly packed rows and keeps that
 * buffer alive for as long as the frame exists.
 */
#include "modules/desktop_capture/desktop_frame.h"

#include <utility>

namespace webrtc {

DesktopFrame::DesktopFrame(DesktopSize size, int stride, uint8_t* data)
    : size_(size), stride_(stride), data_(data) {}

DesktopFrame::~DesktopFrame() = default;

namespace {

// Uninitialised storage of width*height*kBytesPerPixel bytes, computed in size_t, and zero bytes
// for an empty size.
std::unique_ptr<uint8_t[]> AllocatePixels(const DesktopSize& size) {
  const size_t bytes = size.is_empty()
                           ? 0
                           : static_cast<size_t>(size.width()) * size.height() *
                                 DesktopFrame::kBytesPerPixel;
  return std::make_unique_for_overwrite<uint8_t[]>(bytes);
}

}  // namespace

BasicDesktopFrame::BasicDesktopFrame(DesktopSize size)
    : BasicDesktopFrame(size, AllocatePixels(size)) {}

// The stride is the row width in bytes, so rows are contiguous. The raw pointer is read in the
// base initialiser, which runs before the unique_ptr moves into pixels_, which then owns it.
BasicDesktopFrame::BasicDesktopFrame(DesktopSize size,
                                     std::unique_ptr<uint8_t[]> pixels)
    : DesktopFrame(size, size.width() * kBytesPerPixel, pixels.get()),
      pixels_(std::move(pixels)) {}

BasicDesktopFrame::~BasicDesktopFrame() = default;

}  // namespace webrtc
