#pragma once

#include <X11/Xlib.h>

#include <memory>

#include "capture/x11/shared_x_display.h"
#include "capture/x11/x_atom_cache.h"
#include "capture/x11/x_pixel_reader.h"
#include "modules/desktop_capture/desktop_capturer.h"

namespace webrtc::internal {

// Captures one top-level application window. With the Composite extension the
// window is redirected off screen while it is selected, so covered parts are
// captured too; otherwise what the window shows on the screen is read. Lives on
// the capturing thread.
class WindowCapturerX11 final : public DesktopCapturer {
 public:
  WindowCapturerX11(rtc::scoped_refptr<SharedXDisplay> x_display,
                    const DesktopCaptureOptions& options);
  ~WindowCapturerX11() override;

  void Start(Callback* callback) override;
  // Nothing selected, or a selected window that is gone: ERROR_PERMANENT. A
  // window that is unmapped (minimised, on another desktop): ERROR_TEMPORARY.
  void CaptureFrame() override;
  // The windows that a window manager shows, front to back, with their titles.
  bool GetSourceList(SourceList* sources) override;
  bool SelectSource(SourceId id) override;

 private:
  bool QueryComposite();
  std::unique_ptr<DesktopFrame> ReadWindow(const XWindowAttributes& attributes);
  std::unique_ptr<DesktopFrame> ReadFromScreen(
      const XWindowAttributes& attributes);
  void Redirect();
  void Unredirect();
  void ForgetWindow();

  rtc::scoped_refptr<SharedXDisplay> x_display_;
  Display* const display_;
  Callback* callback_ = nullptr;
  XAtomCache atoms_;
  XPixelReader reader_;
  bool has_composite_ = false;
  ::Window selected_ = None;
  bool redirected_ = false;
};

}  // namespace webrtc::internal
