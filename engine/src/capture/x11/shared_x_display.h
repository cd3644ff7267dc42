#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <string>

#include "api/units/time_delta.h"
#include "modules/desktop_capture/desktop_capture_options.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

// Owns one connection to an X server. Xlib's default handlers end the process
// on any protocol error and when the connection breaks; the handlers installed
// here log instead, and a broken connection only marks the display as lost, so
// capturers report errors rather than crash.
class SharedXDisplay : public rtc::RefCountInterface {
 public:
  // How long a connection may take to open before the caller gives up on it.
  static constexpr TimeDelta kOpenLimit = TimeDelta::Seconds(10);

  // Opens `display_name` (the DISPLAY variable when empty); null when it cannot
  // be opened, or when the X server has not accepted the connection within
  // `open_limit` (a server that is stuck or overwhelmed must not hang the
  // caller).
  static rtc::scoped_refptr<SharedXDisplay> Create(
      const std::string& display_name,
      TimeDelta open_limit = kOpenLimit);
  static rtc::scoped_refptr<SharedXDisplay> CreateDefault();

  SharedXDisplay(const SharedXDisplay&) = delete;
  SharedXDisplay& operator=(const SharedXDisplay&) = delete;

  Display* display() const { return display_; }

  // True once the connection to the server is lost: nothing can be captured
  // through it again.
  bool IsBroken() const { return broken_.load(std::memory_order_acquire); }

 protected:
  explicit SharedXDisplay(Display* display);
  ~SharedXDisplay() override;

 private:
  static void OnConnectionLost(Display* display, void* user_data);

  Display* const display_;
  std::atomic<bool> broken_{false};
};

// Catches the X protocol errors of the requests made on this thread while it
// lives, instead of letting them reach the log.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the server to process every request so far and returns the code
  // of the first error caught (0 when none); stops trapping.
  int GetLastErrorAndDisable();

 private:
  friend int HandleXError(Display* display, XErrorEvent* event);

  Display* const display_;
  XErrorTrap* const previous_;
  bool enabled_ = true;
  int last_error_ = 0;
};

}  // namespace webrtc
