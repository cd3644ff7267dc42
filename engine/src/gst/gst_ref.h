/*
 * RAII holders for GLib and GStreamer objects. RefTraits says how each held type takes and drops a
 * reference, and GRef uses it to keep exactly one counted reference per non-empty holder. The
 * unique_ptr aliases cover types that have a single owner and a free function instead of a count.
 * Use Adopt for pointers the caller already owns and the constructor to take a new reference.
 */
#pragma once

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <memory>
#include <utility>

namespace webrtc::gst {

// How to take and drop a reference on each GLib/GStreamer type we hold.
template <typename T>
struct RefTraits {
  // The primary template serves GstObject-derived types. gst_object_ref returns a gpointer, hence
  // the cast.
  static T* Ref(T* p) { return static_cast<T*>(gst_object_ref(p)); }
  static void Unref(T* p) { gst_object_unref(p); }
};
// Mini objects (caps, buffers, samples, promises) are counted by their own ref and unref
// functions, not by gst_object_ref.
template <>
struct RefTraits<GstCaps> {
  static GstCaps* Ref(GstCaps* p) { return gst_caps_ref(p); }
  static void Unref(GstCaps* p) { gst_caps_unref(p); }
};
template <>
struct RefTraits<GstBuffer> {
  static GstBuffer* Ref(GstBuffer* p) { return gst_buffer_ref(p); }
  static void Unref(GstBuffer* p) { gst_buffer_unref(p); }
};
template <>
struct RefTraits<GstSample> {
  static GstSample* Ref(GstSample* p) { return gst_sample_ref(p); }
  static void Unref(GstSample* p) { gst_sample_unref(p); }
};
template <>
struct RefTraits<GstPromise> {
  static GstPromise* Ref(GstPromise* p) { return gst_promise_ref(p); }
  static void Unref(GstPromise* p) { gst_promise_unref(p); }
};
// Plain GObjects that are not GstObjects use g_object_ref and g_object_unref.
template <>
struct RefTraits<GObject> {
  static GObject* Ref(GObject* p) {
    return static_cast<GObject*>(g_object_ref(p));
  }
  static void Unref(GObject* p) { g_object_unref(p); }
};

// A counted reference on a GLib/GStreamer object. Adopt() takes over a
// reference the caller already owns (transfer-full returns); the constructor
// takes a new one.
template <typename T>
class GRef {
 public:
  GRef() = default;
  // A null pointer gives an empty GRef and touches no count.
  explicit GRef(T* p) : ptr_(p ? RefTraits<T>::Ref(p) : nullptr) {}
  static GRef Adopt(T* p) {
    GRef ref;
    ref.ptr_ = p;
    return ref;
  }
  // Delegates to the pointer constructor, so a copy takes its own reference.
  GRef(const GRef& other) : GRef(other.ptr_) {}
  GRef(GRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  // The argument is taken by value, so a copy or a move builds other first. The swap installs the
  // new pointer, and other's destructor drops the old one, which also makes self-assignment
  // harmless.
  GRef& operator=(GRef other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~GRef() {
    if (ptr_)
      RefTraits<T>::Unref(ptr_);
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // Hands the reference to the caller, who must drop it; the GRef becomes empty without unreffing.
  T* release() { return std::exchange(ptr_, nullptr); }
  // Swapping with an empty temporary drops the held reference when the temporary is destroyed.
  void reset() { GRef().swap(*this); }
  void swap(GRef& other) noexcept { std::swap(ptr_, other.ptr_); }

 private:
  T* ptr_ = nullptr;
};

// Types with a single owner and a free function.
struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
struct SdpMessageDeleter {
  void operator()(GstSDPMessage* p) const { gst_sdp_message_free(p); }
};
struct SessionDescriptionDeleter {
  void operator()(GstWebRTCSessionDescription* p) const {
    gst_webrtc_session_description_free(p);
  }
};
struct StructureDeleter {
  void operator()(GstStructure* p) const { gst_structure_free(p); }
};
struct ErrorDeleter {
  void operator()(GError* p) const { g_error_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using SdpMessagePtr = std::unique_ptr<GstSDPMessage, SdpMessageDeleter>;
using SessionDescriptionPtr =
    std::unique_ptr<GstWebRTCSessionDescription, SessionDescriptionDeleter>;
using StructurePtr = std::unique_ptr<GstStructure, StructureDeleter>;
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

}  // namespace webrtc::gst
