#pragma once

#include <cstdint>

namespace webrtc {

// Identifies a window (an X window id here).
typedef intptr_t WindowId;
constexpr WindowId kNullWindowId = 0;

// Identifies a screen: a monitor of the display, or the whole desktop.
typedef intptr_t ScreenId;
constexpr ScreenId kFullDesktopScreenId = -1;
constexpr ScreenId kInvalidScreenId = -2;

// Display id of a source whose display is not known.
constexpr int64_t kInvalidDisplayId = -1;

}  // namespace webrtc
