#pragma once

#include "rtc_base/ref_count.h"

namespace webrtc {

// A connection to the X display, shared by the capturers made from the same
// options. Its interface is internal to the capture module.
class SharedXDisplay;

// Settings of the desktop capturers.
class DesktopCaptureOptions {
 public:
  // Options for the default display (the DISPLAY environment variable). When
  // the display cannot be opened, the options carry no display and the
  // capturers made from them are null.
  static DesktopCaptureOptions CreateDefault();

  DesktopCaptureOptions();
  ~DesktopCaptureOptions();
  DesktopCaptureOptions(const DesktopCaptureOptions& options);
  DesktopCaptureOptions(DesktopCaptureOptions&& options) noexcept;
  DesktopCaptureOptions& operator=(const DesktopCaptureOptions& options);
  DesktopCaptureOptions& operator=(DesktopCaptureOptions&& options) noexcept;

  const rtc::scoped_refptr<SharedXDisplay>& x_display() const {
    return x_display_;
  }
  void set_x_display(rtc::scoped_refptr<SharedXDisplay> x_display);

  // Window capture reads the window's off-screen picture through the Composite
  // extension when the display has it, so covered parts of the window are
  // captured as well.
  bool use_composite() const { return use_composite_; }
  void set_use_composite(bool use_composite) { use_composite_ = use_composite; }

  // Screen and window pictures are read through shared memory when the display
  // allows it.
  bool use_xshm() const { return use_xshm_; }
  void set_use_xshm(bool use_xshm) { use_xshm_ = use_xshm; }

 private:
  rtc::scoped_refptr<SharedXDisplay> x_display_;
  bool use_composite_ = true;
  bool use_xshm_ = true;
};

}  // namespace webrtc
