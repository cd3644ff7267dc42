/*
 * RAII wrappers for memory that Xlib allocates: XFree for plain buffers, XDestroyImage for images,
 * and a child list from XQueryTree that frees itself.
 */
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace webrtc::internal {

// Memory that Xlib hands over and XFree releases.
struct XFreeDeleter {
  void operator()(void* data) const {
    if (data)
      XFree(data);
  }
};
template <class T>
using XFreePtr = std::unique_ptr<T, XFreeDeleter>;

struct XImageDeleter {
  void operator()(XImage* image) const {
    // For images with no pixels of their own, such as shared-memory ones whose data is reset, only
    // the structure goes.
    if (image)
      XDestroyImage(image);
  }
};
using XImagePtr = std::unique_ptr<XImage, XImageDeleter>;

// The children of `window`, bottom to top as XQueryTree gives them.
class XWindowChildren {
 public:
  XWindowChildren(Display* display, ::Window window) {
    ::Window root_return = None;
    ::Window parent_return = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root_return, &parent_return, &children,
                   &count)) {
      children_.reset(children);
      // A successful query can still return no list; the count is then zero, so callers never
      // index a null list.
      count_ = children ? count : 0;
    }
  }

  unsigned int size() const { return count_; }
  ::Window operator[](unsigned int index) const {
    // `index` must be below size().
    return children_.get()[index];
  }

 private:
  XFreePtr<::Window> children_;
  unsigned int count_ = 0;
};

}  // namespace webrtc::internal
