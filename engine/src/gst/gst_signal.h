/*
 * Ties a GLib signal handler to a C++ object's lifetime. SignalConnection holds a reference on the
 * instance so that it can still disconnect on destruction. ConnectCounted adds a reference-counted
 * target as user data, and that reference is released by GLib's destroy notify.
 */
#pragma once

#include <glib-object.h>

#include <utility>

namespace webrtc::gst {

// A connected signal handler, disconnected on destruction (or by Disconnect()).
class SignalConnection {
 public:
  SignalConnection() = default;
  // The connection keeps its own reference on the instance, so Disconnect can always reach it. A
  // null instance holds nothing.
  SignalConnection(gpointer instance, gulong id)
      : instance_(instance), id_(id) {
    if (instance_)
      g_object_ref(instance_);
  }
  SignalConnection(SignalConnection&& other) noexcept
      : instance_(std::exchange(other.instance_, nullptr)),
        id_(std::exchange(other.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      // Drops the current connection before taking over other's, so the old handler is not left
      // behind.
      Disconnect();
      instance_ = std::exchange(other.instance_, nullptr);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { Disconnect(); }

  void Disconnect() {
    // The is_connected check skips a handler that GLib no longer knows. The instance reference is
    // dropped either way, and the object is then empty.
    if (instance_ && id_ != 0 &&
        g_signal_handler_is_connected(instance_, id_)) {
      g_signal_handler_disconnect(instance_, id_);
    }
    if (instance_)
      g_object_unref(instance_);
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

// Connects a handler whose user data is a counted object: the signal keeps a
// reference until it is disconnected.
template <typename Target>
SignalConnection ConnectCounted(gpointer instance,
                                const char* signal,
                                GCallback callback,
                                Target* target) {
  // This reference is dropped by the destroy notify when the handler is disconnected, so target
  // outlives every callback.
  target->AddRef();
  const gulong id = g_signal_connect_data(
      instance, signal, callback, target,
      [](gpointer data, GClosure*) { static_cast<Target*>(data)->Release(); },
      GConnectFlags(0));
  return SignalConnection(instance, id);
}

}  // namespace webrtc::gst
