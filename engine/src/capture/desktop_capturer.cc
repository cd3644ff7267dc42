/*
 * Base desktop capturer defaults and factories. Both factories build X11 capturers that share the
 * options' display, and they return null when the options carry none. Source listing and selection
 * fail by default for capturers that do not override them.
 */
#include "modules/desktop_capture/desktop_capturer.h"

#include "capture/x11/screen_capturer_x11.h"
#include "capture/x11/shared_x_display.h"
#include "capture/x11/window_capturer_x11.h"

namespace webrtc {

DesktopCapturer::~DesktopCapturer() = default;

// Returning false tells callers that this capturer offers no source list; the list is left
// untouched.
bool DesktopCapturer::GetSourceList(SourceList* /*sources*/) {
  return false;
}

bool DesktopCapturer::SelectSource(SourceId /*id*/) {
  return false;
}

std::unique_ptr<DesktopCapturer> DesktopCapturer::CreateScreenCapturer(
    const DesktopCaptureOptions& options) {
  if (!options.x_display())
    return nullptr;
  return std::make_unique<internal::ScreenCapturerX11>(options.x_display(),
                                                       options);
}

std::unique_ptr<DesktopCapturer> DesktopCapturer::CreateWindowCapturer(
    const DesktopCaptureOptions& options) {
  if (!options.x_display())
    return nullptr;
  return std::make_unique<internal::WindowCapturerX11>(options.x_display(),
                                                       options);
}

// UNKNOWN covers values outside the three enumerators.
const char* ResultToString(DesktopCapturer::Result result) {
  switch (result) {
    case DesktopCapturer::Result::SUCCESS:
      return "SUCCESS";
    case DesktopCapturer::Result::ERROR_TEMPORARY:
      return "ERROR_TEMPORARY";
    case DesktopCapturer::Result::ERROR_PERMANENT:
      return "ERROR_PERMANENT";
  }
  return "UNKNOWN";
}

}  // namespace webrtc
