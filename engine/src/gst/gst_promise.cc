#include "gst/gst_promise.h"

namespace webrtc::gst {

GstPromise* MakePromise(std::function<void(const GstStructure* reply)> on_reply) {
  auto* handler = new std::function<void(const GstStructure*)>(std::move(on_reply));
  return gst_promise_new_with_change_func(
      [](GstPromise* promise, gpointer data) {
        auto* callback = static_cast<std::function<void(const GstStructure*)>*>(data);
        const bool replied = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
        (*callback)(replied ? gst_promise_get_reply(promise) : nullptr);
      },
      handler, [](gpointer data) { delete static_cast<std::function<void(const GstStructure*)>*>(data); });
}

}  // namespace webrtc::gst
