#include "gst/gst_promise.h"

namespace webrtc::gst {

GstPromise* MakePromise(
    std::function<void(bool replied, const GstStructure* reply)> on_reply) {
  using Handler = std::function<void(bool, const GstStructure*)>;
  return gst_promise_new_with_change_func(
      [](GstPromise* promise, gpointer data) {
        // Called once the promise has its result: the wait returns at once.
        const bool replied =
            gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
        (*static_cast<Handler*>(data))(
            replied, replied ? gst_promise_get_reply(promise) : nullptr);
      },
      new Handler(std::move(on_reply)),
      [](gpointer data) { delete static_cast<Handler*>(data); });
}

}  // namespace webrtc::gst
