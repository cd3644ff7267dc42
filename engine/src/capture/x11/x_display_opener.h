#pragma once

#include <X11/Xlib.h>

#include <string>

#include "api/units/time_delta.h"

namespace webrtc {

// Opens a connection to an X server with a bounded wait. Xlib's open blocks
// without a time-out on the connection set-up: an X server that is stuck, or
// one whose listen queue is full, would hang the caller for good. The open
// runs on a thread of its own; when it has not finished within `limit` the
// caller gets null and the connection, should it still open, is closed by that
// thread. While earlier opens are still stuck this way, new ones fail at once
// rather than pile up threads.
Display* OpenXDisplayWithin(const std::string& display_name, TimeDelta limit);

}  // namespace webrtc
