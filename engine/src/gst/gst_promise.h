#pragma once

#include <gst/gst.h>

#include <functional>

namespace webrtc::gst {

// A promise whose reply is handed to on_reply on the thread that answers it (a
// webrtcbin thread): copy what you need and post it on; never wait or call
// webrtcbin synchronously there. on_reply gets replied = false when the promise
// was interrupted or expired; a reply may be null on success.
GstPromise* MakePromise(
    std::function<void(bool replied, const GstStructure* reply)> on_reply);

}  // namespace webrtc::gst
