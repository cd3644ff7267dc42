#pragma once

#include <X11/Xlib.h>

#include <map>
#include <string>

namespace webrtc::internal {

// Interns atom names once per connection; each XInternAtom is a round trip to
// the server.
class XAtomCache {
 public:
  explicit XAtomCache(Display* display) : display_(display) {}

  Atom Get(const char* name);
  Atom WmState() { return Get("WM_STATE"); }
  Atom NetWmName() { return Get("_NET_WM_NAME"); }
  Atom Utf8String() { return Get("UTF8_STRING"); }
  Atom NetWmWindowType() { return Get("_NET_WM_WINDOW_TYPE"); }

 private:
  Display* const display_;
  std::map<std::string, Atom, std::less<>> atoms_;
};

}  // namespace webrtc::internal
