/*
 * Holds desktop capture settings, including a shared reference-counted X display handle. The
 * default set opens the default display, and copies share the same display reference.
 */
#include "modules/desktop_capture/desktop_capture_options.h"

#include "capture/x11/shared_x_display.h"

namespace webrtc {

DesktopCaptureOptions DesktopCaptureOptions::CreateDefault() {
  DesktopCaptureOptions options;
  // The display may be null when the connection cannot be opened; the capturer factories then
  // return null.
  options.set_x_display(SharedXDisplay::CreateDefault());
  return options;
}

DesktopCaptureOptions::DesktopCaptureOptions() = default;
DesktopCaptureOptions::~DesktopCaptureOptions() = default;
DesktopCaptureOptions::DesktopCaptureOptions(
    const DesktopCaptureOptions& options) = default;
DesktopCaptureOptions::DesktopCaptureOptions(
    DesktopCaptureOptions&& options) noexcept = default;
DesktopCaptureOptions& DesktopCaptureOptions::operator=(
    const DesktopCaptureOptions& options) = default;
DesktopCaptureOptions& DesktopCaptureOptions::operator=(
    DesktopCaptureOptions&& options) noexcept = default;

void DesktopCaptureOptions::set_x_display(
    rtc::scoped_refptr<SharedXDisplay> x_display) {
  x_display_ = std::move(x_display);
}

}  // namespace webrtc
