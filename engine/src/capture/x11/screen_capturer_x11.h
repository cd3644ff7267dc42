#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

#include "capture/x11/shared_x_display.h"
#include "capture/x11/x_pixel_reader.h"
#include "modules/desktop_capture/desktop_capturer.h"

namespace webrtc::internal {

// Captures the whole X screen or one of its RandR monitors. Lives on the
// capturing thread.
class ScreenCapturerX11 final : public DesktopCapturer {
 public:
  ScreenCapturerX11(rtc::scoped_refptr<SharedXDisplay> x_display,
                    const DesktopCaptureOptions& options);
  ~ScreenCapturerX11() override;

  void Start(Callback* callback) override;
  void CaptureFrame() override;
  // The RandR monitors, each with its name's atom as id and its name as title;
  // one source with id 0 for the whole screen when the server has no RandR 1.5.
  bool GetSourceList(SourceList* sources) override;
  // kFullDesktopScreenId, or the id of a listed monitor.
  bool SelectSource(SourceId id) override;

 private:
  struct Monitor {
    SourceId id;
    std::string name;
    DesktopRect rect;
  };

  void QueryRandR();
  void ProcessPendingEvents();
  void UpdateScreenGeometry();
  // The part of the root window that the current selection covers; empty when
  // the selected monitor is gone.
  DesktopRect SelectedRect() const;

  rtc::scoped_refptr<SharedXDisplay> x_display_;
  Display* const display_;
  const ::Window root_;
  Callback* callback_ = nullptr;
  XPixelReader reader_;
  bool has_randr_monitors_ = false;
  int randr_event_base_ = 0;
  DesktopRect screen_rect_;
  std::vector<Monitor> monitors_;
  SourceId selected_ = kFullDesktopScreenId;
};

}  // namespace webrtc::internal
