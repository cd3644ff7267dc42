#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

#include "capture/x11/x_atom_cache.h"

namespace webrtc::internal {

// The ICCCM window states (WM_STATE property).
constexpr long kWithdrawnState = 0;
constexpr long kNormalState = 1;
constexpr long kIconicState = 3;

struct XTopLevelWindow {
  ::Window window =
      None;  // the application window, the one that carries WM_STATE
  std::string title;
};

// The application windows that a window manager shows on any screen of the
// display, front to back. Windows without a readable title, docks and desktop
// backgrounds are left out.
std::vector<XTopLevelWindow> GetTopLevelWindows(Display* display,
                                                XAtomCache* atoms);

// The window's title: _NET_WM_NAME (UTF-8) when set, else WM_NAME; nothing when
// it has neither.
std::optional<std::string> GetWindowTitle(Display* display,
                                          XAtomCache* atoms,
                                          ::Window window);

// The WM_STATE of the window; nothing when the window has none (not managed).
std::optional<long> GetWindowState(Display* display,
                                   XAtomCache* atoms,
                                   ::Window window);

}  // namespace webrtc::internal
