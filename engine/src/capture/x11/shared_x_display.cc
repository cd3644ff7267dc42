#include "capture/x11/shared_x_display.h"

#include <mutex>

#include "capture/x11/x_display_opener.h"
#include "capture/x11/x_extension_records_mutex.h"
#include "rtc_base/logging.h"

namespace webrtc {

int HandleXError(Display* display, XErrorEvent* event);

namespace {

thread_local XErrorTrap* current_trap = nullptr;

int HandleXIOError(Display* display) {
  RTC_LOG(LS_ERROR) << "Connection to the X display " << DisplayString(display)
                    << " lost";
  return 0;
}

// Xlib's error handlers are process-wide; ours are installed once, before the
// first connection.
void InstallHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Capturers of different sources run on their own threads.
    XInitThreads();
    XSetErrorHandler(&HandleXError);
    XSetIOErrorHandler(&HandleXIOError);
  });
}

}  // namespace

int HandleXError(Display* display, XErrorEvent* event) {
  XErrorTrap* trap = current_trap;
  if (trap && trap->enabled_ && trap->display_ == display) {
    if (trap->last_error_ == 0)
      trap->last_error_ = event->error_code;
    return 0;
  }
  RTC_LOG(LS_WARNING) << "X error " << static_cast<int>(event->error_code)
                      << " on request " << static_cast<int>(event->request_code)
                      << "." << static_cast<int>(event->minor_code)
                      << " for resource " << event->resourceid;
  return 0;
}

rtc::scoped_refptr<SharedXDisplay> SharedXDisplay::Create(
    const std::string& display_name,
    TimeDelta open_limit) {
  InstallHandlers();
  Display* display = OpenXDisplayWithin(display_name, open_limit);
  if (!display) {
    // A server without a display asks again for every media list: warn once.
    static std::atomic<bool> warned{false};
    RTC_LOG_V(warned.exchange(true) ? rtc::LS_INFO : rtc::LS_WARNING)
        << "Unable to open the X display "
        << (display_name.empty() ? "(default)" : display_name);
    return nullptr;
  }
  return rtc::scoped_refptr<SharedXDisplay>(
      new rtc::RefCountedObject<SharedXDisplay>(display));
}

rtc::scoped_refptr<SharedXDisplay> SharedXDisplay::CreateDefault() {
  return Create("");
}

SharedXDisplay::SharedXDisplay(Display* display) : display_(display) {
  XSetIOErrorExitHandler(display_, &SharedXDisplay::OnConnectionLost, this);
}

SharedXDisplay::~SharedXDisplay() {
  // Closing leaves the extensions' process-wide lists.
  MutexLock lock(&internal::XExtensionRecordsMutex());
  XCloseDisplay(display_);
}

// Returning from the exit handler keeps the process alive; Xlib then fails
// every later call on this connection without blocking.
void SharedXDisplay::OnConnectionLost(Display* /*display*/, void* user_data) {
  static_cast<SharedXDisplay*>(user_data)->broken_.store(
      true, std::memory_order_release);
}

XErrorTrap::XErrorTrap(Display* display)
    : display_(display), previous_(current_trap) {
  current_trap = this;
}

XErrorTrap::~XErrorTrap() {
  if (enabled_)
    GetLastErrorAndDisable();
  current_trap = previous_;
}

int XErrorTrap::GetLastErrorAndDisable() {
  if (enabled_)
    XSync(display_, False);
  enabled_ = false;
  return last_error_;
}

}  // namespace webrtc
