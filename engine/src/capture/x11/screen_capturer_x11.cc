/*
 * Captures the X root window or one RandR monitor on request. Construction checks the RandR
 * version, subscribes to screen-change events and reads the screen and monitor geometry. Each
 * capture or source-list call first drains pending X events and refreshes that geometry if the
 * screen changed. The selected rectangle, clipped to the screen, is read through the pixel reader
 * and reported to the callback set by Start; until Start is called, CaptureFrame does nothing.
 */
#include "capture/x11/screen_capturer_x11.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "capture/x11/x_extension_records_mutex.h"
#include "capture/x11/x_resources.h"
#include "rtc_base/logging.h"

namespace webrtc::internal {

namespace {

// Lets unique_ptr release the monitor array through XRRFreeMonitors, skipping null.
struct MonitorsDeleter {
  void operator()(XRRMonitorInfo* monitors) const {
    if (monitors)
      XRRFreeMonitors(monitors);
  }
};

}  // namespace

ScreenCapturerX11::ScreenCapturerX11(
    rtc::scoped_refptr<SharedXDisplay> x_display,
    const DesktopCaptureOptions& options)
    : x_display_(std::move(x_display)),
      display_(x_display_->display()),
      root_(DefaultRootWindow(display_)),
      reader_(display_, options.use_xshm()) {
  // QueryRandR must run first, because it sets has_randr_monitors_, which decides whether
  // UpdateScreenGeometry lists monitors.
  QueryRandR();
  UpdateScreenGeometry();
}

ScreenCapturerX11::~ScreenCapturerX11() = default;

void ScreenCapturerX11::Start(Callback* callback) {
  callback_ = callback;
}

void ScreenCapturerX11::QueryRandR() {
  // The first query joins the extension's process-wide list.
  MutexLock lock(&XExtensionRecordsMutex());
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (XRRQueryExtension(display_, &randr_event_base_, &error_base) &&
      XRRQueryVersion(display_, &major, &minor)) {
    // Monitor queries need RandR 1.5 or later: version 1.4 gives false and 2.0 gives true.
    has_randr_monitors_ = major > 1 || (major == 1 && minor >= 5);
    // Screen and monitor changes arrive as events on the root window.
    XRRSelectInput(display_, root_, RRScreenChangeNotifyMask);
  }
}

void ScreenCapturerX11::UpdateScreenGeometry() {
  // While the trap is active, X errors from these queries are recorded in it instead of being
  // logged by the process-wide handler.
  XErrorTrap error_trap(display_);
  XWindowAttributes attributes;
  // If the query fails, screen_rect_ keeps its previous value.
  if (XGetWindowAttributes(display_, root_, &attributes)) {
    screen_rect_ = DesktopRect::MakeWH(attributes.width, attributes.height);
  }
  // Old monitors are dropped even without RandR, so the list is empty in that case.
  monitors_.clear();
  if (!has_randr_monitors_)
    return;
  int count = 0;
  std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> monitors(
      XRRGetMonitors(display_, root_, True, &count));
  // Each monitor's id is its name atom, and a name that cannot be fetched becomes an empty string.
  for (int i = 0; monitors && i < count; ++i) {
    const XRRMonitorInfo& info = monitors.get()[i];
    XFreePtr<char> name(XGetAtomName(display_, info.name));
    monitors_.push_back(
        {static_cast<SourceId>(info.name), name ? name.get() : "",
         DesktopRect::MakeXYWH(info.x, info.y, info.width, info.height)});
  }
}

// Drains every queued event and discards those that are not RandR screen changes. Geometry is
// refreshed once after the loop, however many changes arrived.
void ScreenCapturerX11::ProcessPendingEvents() {
  bool changed = false;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == randr_event_base_ + RRScreenChangeNotify) {
      XRRUpdateConfiguration(&event);
      changed = true;
    }
  }
  if (changed)
    UpdateScreenGeometry();
}

// Example: a monitor at 1920,0 sized 1920x1080 on a 2560x1080 screen is clipped to 640x1080 at
// 1920,0.
DesktopRect ScreenCapturerX11::SelectedRect() const {
  if (selected_ == kFullDesktopScreenId)
    return screen_rect_;
  auto it = std::find_if(monitors_.begin(), monitors_.end(),
                         [&](const Monitor& m) { return m.id == selected_; });
  if (it == monitors_.end())
    return DesktopRect();
  DesktopRect rect = it->rect;
  rect.IntersectWith(screen_rect_);
  return rect;
}

// OnFrameCaptureStart is sent before any check, so every result, including failures, follows it.
void ScreenCapturerX11::CaptureFrame() {
  if (!callback_)
    return;
  callback_->OnFrameCaptureStart();
  if (x_display_->IsBroken()) {
    callback_->OnCaptureResult(Result::ERROR_PERMANENT, nullptr);
    return;
  }
  // Events are handled before the rectangle is chosen, so a monitor removed since the last frame
  // yields an empty rectangle and a temporary error.
  ProcessPendingEvents();
  const DesktopRect rect = SelectedRect();
  if (rect.is_empty()) {
    RTC_LOG(LS_WARNING) << "Selected monitor " << selected_
                        << " is not on the screen";
    callback_->OnCaptureResult(Result::ERROR_TEMPORARY, nullptr);
    return;
  }
  const int screen = DefaultScreen(display_);
  std::unique_ptr<DesktopFrame> frame =
      reader_.Read(root_, rect, DefaultVisual(display_, screen),
                   DefaultDepth(display_, screen));
  // A failed read counts as permanent only when the connection is broken.
  if (!frame) {
    callback_->OnCaptureResult(x_display_->IsBroken() ? Result::ERROR_PERMANENT
                                                      : Result::ERROR_TEMPORARY,
                               nullptr);
    return;
  }
  // The frame records where the captured rectangle sits on the root window.
  frame->set_top_left(rect.top_left());
  callback_->OnCaptureResult(Result::SUCCESS, std::move(frame));
}

// Returns false, leaving the list untouched, when the connection is broken or breaks while events
// are processed.
bool ScreenCapturerX11::GetSourceList(SourceList* sources) {
  if (x_display_->IsBroken())
    return false;
  ProcessPendingEvents();
  if (x_display_->IsBroken())
    return false;
  sources->clear();
  if (!has_randr_monitors_) {
    sources->push_back({0, "", kInvalidDisplayId});
    return true;
  }
  for (const Monitor& monitor : monitors_) {
    sources->push_back({monitor.id, monitor.name, kInvalidDisplayId});
  }
  return true;
}

bool ScreenCapturerX11::SelectSource(SourceId id) {
  // Without monitors the single listed source is the whole screen.
  if (id == kFullDesktopScreenId || (!has_randr_monitors_ && id == 0)) {
    selected_ = kFullDesktopScreenId;
    return true;
  }
  // An unknown id leaves the previous selection in place and returns false.
  const bool known = std::any_of(monitors_.begin(), monitors_.end(),
                                 [&](const Monitor& m) { return m.id == id; });
  if (known)
    selected_ = id;
  return known;
}

}  // namespace webrtc::internal
