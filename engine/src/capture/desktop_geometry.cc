#include "modules/desktop_capture/desktop_geometry.h"

#include <algorithm>

namespace webrtc {

// Shrinks to the overlap of both rectangles. With no overlap it resets to the default empty
// rectangle rather than keeping inverted edges.
void DesktopRect::IntersectWith(const DesktopRect& rect) {
  left_ = std::max(left_, rect.left_);
  top_ = std::max(top_, rect.top_);
  right_ = std::min(right_, rect.right_);
  bottom_ = std::min(bottom_, rect.bottom_);
  if (is_empty())
    *this = DesktopRect();
}

}  // namespace webrtc
