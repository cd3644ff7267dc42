/*
 * Implements the window capturer. The constructor probes Composite once. SelectSource checks a
 * window id and moves the Composite redirection from the old window to the new one. CaptureFrame
 * checks the window again on each call before reading its pixels. ReadWindow uses the window's
 * off-screen pixmap when redirection succeeded, and otherwise falls back to ReadFromScreen, which
 * clips the window to its root; both hand the pixels to the XPixelReader. GetSourceList,
 * SelectSource and CaptureFrame check the display's broken flag first, and requests that fail when
 * a window vanishes run under XErrorTrap, so errors come back as codes instead.
 */
#include "capture/x11/window_capturer_x11.h"

#include <X11/extensions/Xcomposite.h>

#include "capture/x11/window_list_utils.h"
#include "capture/x11/x_extension_records_mutex.h"
#include "rtc_base/logging.h"

namespace webrtc::internal {

WindowCapturerX11::WindowCapturerX11(
    rtc::scoped_refptr<SharedXDisplay> x_display,
    const DesktopCaptureOptions& options)
    : x_display_(std::move(x_display)),
      display_(x_display_->display()),
      atoms_(display_),
      reader_(display_, options.use_xshm()) {
  // Redirection is only used when the options ask for it and the server offers Composite 0.2 or
  // later; otherwise every frame is read from the screen.
  has_composite_ = options.use_composite() && QueryComposite();
}

bool WindowCapturerX11::QueryComposite() {
  // The first query joins the extension's process-wide list.
  MutexLock lock(&XExtensionRecordsMutex());
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  // The client passes the version it wants in major/minor, and the server overwrites them with its
  // own version.
  int minor = 2;
  // Naming a window's pixmap needs Composite 0.2.
  return XCompositeQueryExtension(display_, &event_base, &error_base) &&
         XCompositeQueryVersion(display_, &major, &minor) &&
         (major > 0 || minor >= 2);
}

WindowCapturerX11::~WindowCapturerX11() {
  // A lost connection cannot carry the unredirect request, so it is skipped then.
  if (!x_display_->IsBroken())
    Unredirect();
}

void WindowCapturerX11::Start(Callback* callback) {
  callback_ = callback;
}

bool WindowCapturerX11::GetSourceList(SourceList* sources) {
  if (x_display_->IsBroken())
    return false;
  std::vector<XTopLevelWindow> windows = GetTopLevelWindows(display_, &atoms_);
  // The connection may have broken during the enumeration.
  if (x_display_->IsBroken())
    return false;
  // The list is cleared only once enumeration has succeeded, so on failure the caller's previous
  // list is left untouched.
  sources->clear();
  for (XTopLevelWindow& window : windows) {
    sources->push_back({static_cast<SourceId>(window.window),
                        std::move(window.title), kInvalidDisplayId});
  }
  return true;
}

bool WindowCapturerX11::SelectSource(SourceId id) {
  if (x_display_->IsBroken())
    return false;
  const auto window = static_cast<::Window>(id);
  XWindowAttributes attributes;
  XErrorTrap error_trap(display_);
  // Checking for None first saves a round trip that could only fail.
  const bool exists =
      window != None && XGetWindowAttributes(display_, window, &attributes);
  if (error_trap.GetLastErrorAndDisable() != 0 || !exists)
    return false;
  // The old window is unredirected before `selected_` changes, because Unredirect acts on
  // `selected_`. Selecting the same window again unredirects it and redirects it anew.
  Unredirect();
  selected_ = window;
  Redirect();
  return true;
}

void WindowCapturerX11::Redirect() {
  if (!has_composite_ || selected_ == None)
    return;
  XErrorTrap error_trap(display_);
  XCompositeRedirectWindow(display_, selected_, CompositeRedirectAutomatic);
  // If the server refuses, `redirected_` stays false and ReadWindow falls back to reading the
  // screen.
  redirected_ = error_trap.GetLastErrorAndDisable() == 0;
}

void WindowCapturerX11::Unredirect() {
  if (!redirected_)
    return;
  XErrorTrap error_trap(display_);
  XCompositeUnredirectWindow(display_, selected_, CompositeRedirectAutomatic);
  // Cleared even if the server reported an error, since the trap swallows it and there is nothing
  // left to undo.
  redirected_ = false;
}

void WindowCapturerX11::ForgetWindow() {
  Unredirect();
  selected_ = None;
}

void WindowCapturerX11::CaptureFrame() {
  if (!callback_)
    return;
  callback_->OnFrameCaptureStart();
  if (selected_ == None || x_display_->IsBroken()) {
    callback_->OnCaptureResult(Result::ERROR_PERMANENT, nullptr);
    return;
  }
  XWindowAttributes attributes;
  XErrorTrap error_trap(display_);
  const bool exists = XGetWindowAttributes(display_, selected_, &attributes);
  if (error_trap.GetLastErrorAndDisable() != 0 || !exists) {
    RTC_LOG(LS_WARNING) << "The window " << selected_ << " is no longer valid.";
    ForgetWindow();
    callback_->OnCaptureResult(Result::ERROR_PERMANENT, nullptr);
    return;
  }
  // IsUnviewable (mapped with an unmapped ancestor) counts as not viewable here too.
  if (attributes.map_state != IsViewable) {
    callback_->OnCaptureResult(Result::ERROR_TEMPORARY, nullptr);
    return;
  }
  std::unique_ptr<DesktopFrame> frame = ReadWindow(attributes);
  if (!frame) {
    // A read that failed because the connection broke will never succeed again; any other failure
    // may pass on the next frame.
    callback_->OnCaptureResult(x_display_->IsBroken() ? Result::ERROR_PERMANENT
                                                      : Result::ERROR_TEMPORARY,
                               nullptr);
    return;
  }
  callback_->OnCaptureResult(Result::SUCCESS, std::move(frame));
}

std::unique_ptr<DesktopFrame> WindowCapturerX11::ReadWindow(
    const XWindowAttributes& attributes) {
  if (!redirected_)
    return ReadFromScreen(attributes);
  // The named pixmap follows the window's current size; it is named anew for
  // each frame, since a resize replaces it.
  XErrorTrap error_trap(display_);
  const Pixmap pixmap = XCompositeNameWindowPixmap(display_, selected_);
  if (error_trap.GetLastErrorAndDisable() != 0 || pixmap == None)
    return nullptr;
  auto frame = reader_.Read(
      pixmap, DesktopRect::MakeWH(attributes.width, attributes.height),
      attributes.visual, attributes.depth);
  // Errors from freeing, for example when the window died meanwhile, are dropped when this trap is
  // destroyed.
  XErrorTrap free_trap(display_);
  XFreePixmap(display_, pixmap);
  return frame;
}

// Without Composite only the part of the window that lies on the screen can be
// read.
std::unique_ptr<DesktopFrame> WindowCapturerX11::ReadFromScreen(
    const XWindowAttributes& attributes) {
  int root_x = 0;
  int root_y = 0;
  ::Window child = None;
  XErrorTrap error_trap(display_);
  if (!XTranslateCoordinates(display_, selected_, attributes.root, 0, 0,
                             &root_x, &root_y, &child)) {
    return nullptr;
  }
  // Only translation errors matter here, and they are discarded.
  error_trap.GetLastErrorAndDisable();
  XWindowAttributes root_attributes;
  if (!XGetWindowAttributes(display_, attributes.root, &root_attributes))
    return nullptr;
  // For example, a 300x200 window at root (-100, 50) on a 1920x1080 root gives visible (0, 50,
  // 200x200) and in_window (100, 0, 200x200).
  DesktopRect visible = DesktopRect::MakeXYWH(root_x, root_y, attributes.width,
                                              attributes.height);
  visible.IntersectWith(
      DesktopRect::MakeWH(root_attributes.width, root_attributes.height));
  if (visible.is_empty())
    return nullptr;
  const DesktopRect in_window =
      DesktopRect::MakeXYWH(visible.left() - root_x, visible.top() - root_y,
                            visible.width(), visible.height());
  return reader_.Read(selected_, in_window, attributes.visual,
                      attributes.depth);
}

}  // namespace webrtc::internal
