/*
 * Lists the windows a window manager manages, walking each root's children from top to bottom. For
 * each frame it searches down at most a few levels for the first window carrying WM_STATE. Windows
 * that are not in the normal state, docks, desktop backgrounds and windows without a title are
 * dropped. Property reads go through ReadProperty, which bounds their size and frees the data Xlib
 * returns. Titles come from _NET_WM_NAME when it is UTF-8 and from WM_NAME otherwise.
 */
#include "capture/x11/window_list_utils.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>

#include "capture/x11/shared_x_display.h"
#include "capture/x11/x_resources.h"

namespace webrtc::internal {

namespace {

// Client windows sit a few levels below the top: the window manager's frame,
// sometimes a container inside it.
constexpr int kMaxSearchDepth = 4;
// Titles are read up to this many bytes.
constexpr long kMaxTitleBytes = 4096;

struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  // Xlib's buffer; freed by XFree whatever the read's outcome.
  XFreePtr<unsigned char> data;
};

// Reads at most `max_bytes` of a property of any type.
std::optional<Property> ReadProperty(Display* display,
                                     ::Window window,
                                     Atom name,
                                     long max_bytes) {
  Property property;
  unsigned long bytes_after = 0;
  unsigned char* data = nullptr;
  // The length argument counts 32-bit units, so bytes are rounded up: 4096 bytes asks for 1024
  // units, 8 bytes for 2.
  const int status = XGetWindowProperty(
      display, window, name, 0, (max_bytes + 3) / 4, False, AnyPropertyType,
      &property.type, &property.format, &property.count, &bytes_after, &data);
  // Taken over before the status check, so the buffer is freed on failure too.
  property.data.reset(data);
  if (status != Success || property.type == None)
    return std::nullopt;
  return property;
}

bool IsDesktopElement(Display* display, XAtomCache* atoms, ::Window window) {
  auto type = ReadProperty(display, window, atoms->NetWmWindowType(), 64);
  if (!type || type->type != XA_ATOM || type->format != 32)
    return false;
  const Atom desktop = atoms->Get("_NET_WM_WINDOW_TYPE_DESKTOP");
  const Atom dock = atoms->Get("_NET_WM_WINDOW_TYPE_DOCK");
  // Format 32 items are longs in client memory.
  const auto* types = reinterpret_cast<const unsigned long*>(type->data.get());
  return std::any_of(types, types + type->count, [&](unsigned long t) {
    return t == desktop || t == dock;
  });
}

::Window FindApplicationWindow(Display* display,
                               XAtomCache* atoms,
                               ::Window window,
                               int depth) {
  if (auto state = GetWindowState(display, atoms, window)) {
    // The search stops at the first window with WM_STATE: an iconic or withdrawn one yields None
    // rather than a deeper match.
    return *state == kNormalState ? window : None;
  }
  // The root's child is depth 0, so WM_STATE is looked for on depths 0 to 4 and children are
  // listed on depths 0 to 3.
  if (depth >= kMaxSearchDepth)
    return None;
  XWindowChildren children(display, window);
  // Walks the children from last to first, that is from topmost down.
  for (unsigned int i = children.size(); i-- > 0;) {
    if (::Window found =
            FindApplicationWindow(display, atoms, children[i], depth + 1)) {
      return found;
    }
  }
  return None;
}

std::string TextPropertyToUtf8(Display* display, XTextProperty* text) {
  char** list = nullptr;
  int count = 0;
  std::string result;
  // A positive result counts characters that could not be converted; the partial text is still
  // used.
  if (Xutf8TextPropertyToTextList(display, text, &list, &count) >= Success &&
      list) {
    if (count > 0 && list[0])
      result = list[0];
    XFreeStringList(list);
    return result;
  }
  // When conversion fails, 8-bit text is taken as raw bytes.
  if (text->value && text->format == 8) {
    result.assign(reinterpret_cast<const char*>(text->value), text->nitems);
  }
  return result;
}

}  // namespace

std::optional<long> GetWindowState(Display* display,
                                   XAtomCache* atoms,
                                   ::Window window) {
  // 8 bytes (2 units) is enough for the state, the first item of WM_STATE.
  auto state = ReadProperty(display, window, atoms->WmState(), 8);
  if (!state || state->type != atoms->WmState() || state->format != 32 ||
      state->count < 1) {
    return std::nullopt;
  }
  return *reinterpret_cast<const long*>(state->data.get());
}

std::optional<std::string> GetWindowTitle(Display* display,
                                          XAtomCache* atoms,
                                          ::Window window) {
  auto net_name =
      ReadProperty(display, window, atoms->NetWmName(), kMaxTitleBytes);
  // _NET_WM_NAME is used only when its type is UTF8_STRING with 8-bit items; otherwise WM_NAME is
  // tried.
  if (net_name && net_name->type == atoms->Utf8String() &&
      net_name->format == 8) {
    return std::string(reinterpret_cast<const char*>(net_name->data.get()),
                       net_name->count);
  }
  auto name = ReadProperty(display, window, XA_WM_NAME, kMaxTitleBytes);
  if (!name || name->format != 8)
    return std::nullopt;
  XTextProperty text{name->data.get(), name->type, name->format, name->count};
  return TextPropertyToUtf8(display, &text);
}

std::vector<XTopLevelWindow> GetTopLevelWindows(Display* display,
                                                XAtomCache* atoms) {
  std::vector<XTopLevelWindow> windows;
  // Windows may vanish while they are examined; their errors are expected.
  XErrorTrap error_trap(display);
  // Screens are listed in order, and within each screen windows go front to back.
  for (int screen = 0; screen < ScreenCount(display); ++screen) {
    XWindowChildren children(display, RootWindow(display, screen));
    // XQueryTree lists bottom to top.
    for (unsigned int i = children.size(); i-- > 0;) {
      const ::Window app =
          FindApplicationWindow(display, atoms, children[i], 0);
      if (app == None || IsDesktopElement(display, atoms, app))
        continue;
      auto title = GetWindowTitle(display, atoms, app);
      if (!title)
        continue;
      windows.push_back({app, std::move(*title)});
    }
  }
  return windows;
}

}  // namespace webrtc::internal
