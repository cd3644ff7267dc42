#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <memory>

#include "capture/x11/x_resources.h"
#include "modules/desktop_capture/desktop_frame.h"

namespace webrtc::internal {

// Reads rectangles of a window or pixmap into desktop frames: through an image
// in shared memory when the server can write there (one copy less through the
// socket), else with XGetImage. Lives on the capturing thread.
class XPixelReader {
 public:
  XPixelReader(Display* display, bool use_xshm);
  ~XPixelReader();
  XPixelReader(const XPixelReader&) = delete;
  XPixelReader& operator=(const XPixelReader&) = delete;

  // Reads `rect`, in the coordinates of `drawable`, whose pixels have the
  // format of `visual` at `depth`. Null when the server refuses: the drawable
  // is gone or the rectangle is not inside it.
  std::unique_ptr<DesktopFrame> Read(Drawable drawable,
                                     const DesktopRect& rect,
                                     Visual* visual,
                                     int depth);

  bool uses_xshm() const { return use_xshm_; }

 private:
  XImage* ReadShared(Drawable drawable,
                     const DesktopRect& rect,
                     Visual* visual,
                     int depth);
  bool CreateSharedImage(const DesktopSize& size, Visual* visual, int depth);
  void ReleaseSharedImage();

  Display* const display_;
  bool use_xshm_;
  // The shared image is made for one size and format and kept while they do not
  // change.
  XShmSegmentInfo shm_info_{};
  XImagePtr shm_image_;
  Visual* shm_visual_ = nullptr;
  int shm_depth_ = 0;
};

// Copies an image of the server into a new frame of 32-bit BGRA pixels.
std::unique_ptr<DesktopFrame> XImageToFrame(XImage* image,
                                            const Visual& visual);

}  // namespace webrtc::internal
