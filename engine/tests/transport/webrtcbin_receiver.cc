/*
 * Provides two GStreamer test helpers: a receive-only webrtcbin peer and a VP8 frame source. The
 * receiver's constructor builds the pipeline, connects its signal handlers and adds a recvonly VP8
 * transceiver. The test thread then calls CreateOffer and SetAnswer, each blocking on webrtcbin
 * promises. Handlers run on GStreamer threads and record into observed_ through Update under
 * mutex_, which wakes WaitFor. OnPadAdded builds a depayloader, decoder and handoff sink for each
 * incoming pad and keeps the decoder for RequestKeyFrame. The encoder pulls encoded frames from an
 * appsink and turns their timestamps into 90 kHz units.
 */
#include "transport/webrtcbin_receiver.h"

#include <gst/app/gstappsink.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <cstring>

namespace webrtc::test {
namespace {

// An upstream "GstForceKeyUnit" event: a decoder's request for a key frame
// (the RTP session turns it into a PLI), or a sink's request to an encoder.
GstEvent* UpstreamForceKeyUnit() {
  // A running time of GST_CLOCK_TIME_NONE asks for the key unit without naming a moment, and
  // all-headers asks for the headers again with it.
  return gst_event_new_custom(
      GST_EVENT_CUSTOM_UPSTREAM,
      gst_structure_new("GstForceKeyUnit", "running-time", G_TYPE_UINT64,
                        GST_CLOCK_TIME_NONE, "all-headers", G_TYPE_BOOLEAN,
                        TRUE, "count", G_TYPE_UINT, 0u, nullptr));
}

GstElement* MakeElement(const char* factory, GstElement* bin) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  // gst_bin_add sinks the floating reference, so the bin owns the element and the returned pointer
  // is borrowed.
  if (element)
    gst_bin_add(GST_BIN(bin), element);
  return element;
}

// Waits for a promise of webrtcbin from a test thread (never from one of
// its callbacks).
const GstStructure* WaitReply(GstPromise* promise) {
  // Any result other than a reply, such as interrupted or expired, yields null. The reply belongs
  // to the promise and is valid only until the promise is unreferenced.
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
    return nullptr;
  return gst_promise_get_reply(promise);
}

}  // namespace

WebRtcBinReceiver::WebRtcBinReceiver(Options options) {
  pipeline_ = gst_pipeline_new("receiver");
  webrtcbin_ = MakeElement("webrtcbin", pipeline_);
  g_object_set(webrtcbin_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE,
               nullptr);
  GstObject* ice = nullptr;
  g_object_get(webrtcbin_, "ice-agent", &ice, nullptr);
  // UPnP is turned off only when the ICE object exposes an "agent" property. The property check
  // avoids the GLib warning that g_object_get gives for an unknown property.
  if (ice) {
    GObject* agent = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
      g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
      g_object_set(agent, "upnp", FALSE, nullptr);
      g_object_unref(agent);
    }
    gst_object_unref(ice);
  }
  // Handlers are connected before the pipeline plays so that no pad, state change or channel is
  // missed.
  g_signal_connect(webrtcbin_, "pad-added", G_CALLBACK(&OnPadAdded), this);
  g_signal_connect(webrtcbin_, "notify::ice-connection-state",
                   G_CALLBACK(&OnStateChanged), this);
  g_signal_connect(webrtcbin_, "notify::connection-state",
                   G_CALLBACK(&OnStateChanged), this);
  g_signal_connect(webrtcbin_, "on-data-channel", G_CALLBACK(&OnDataChannel),
                   this);
  g_signal_connect(webrtcbin_, "element-added", G_CALLBACK(&OnElementAdded),
                   this);
  // webrtcbin made its RTP bin already: find it for the BYE signal.
  GstIterator* children = gst_bin_iterate_elements(GST_BIN(webrtcbin_));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
    OnElementAdded(GST_BIN(webrtcbin_),
                   GST_ELEMENT(g_value_get_object(&item)), this);
    // The reset drops the reference that the iterator put into item before the next element is
    // fetched.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(children);

  // Data channels and transceivers are added while PLAYING.
  gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  // webrtcbin turns the rtcp-fb-* caps fields into SDP feedback attributes, so the offer
  // advertises PLI support.
  GstCaps* caps = gst_caps_from_string(
      "application/x-rtp,media=video,encoding-name=VP8,payload=96,"
      "clock-rate=90000,rtcp-fb-nack-pli=true");
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_signal_emit_by_name(webrtcbin_, "add-transceiver",
                        GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                        &transceiver);
  gst_caps_unref(caps);
  // add-transceiver returns its own reference; webrtcbin keeps another.
  if (transceiver)
    gst_object_unref(transceiver);
  if (options.data_channel) {
    // The returned channel reference is held in channel_ and released in the destructor.
    g_signal_emit_by_name(webrtcbin_, "create-data-channel", "from-receiver",
                          nullptr, &channel_);
    if (channel_) {
      g_signal_connect(channel_, "on-message-string",
                       G_CALLBACK(&OnChannelText), this);
      g_signal_connect(channel_, "notify::ready-state",
                       G_CALLBACK(&OnChannelOpen), this);
    }
  }
}

WebRtcBinReceiver::~WebRtcBinReceiver() {
  // Going to NULL stops the streaming threads before any reference is dropped.
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  // The streaming threads are joined inside GStreamer; taking the lock
  // orders their last updates before this (for the thread sanitizer, which
  // does not see into GLib).
  { const std::lock_guard<std::mutex> lock(mutex_); }
  if (channel_)
    g_object_unref(channel_);
  gst_object_unref(pipeline_);
}

std::string WebRtcBinReceiver::CreateOffer() {
  GstPromise* promise = gst_promise_new();
  // A null options structure asks for default offer options.
  g_signal_emit_by_name(webrtcbin_, "create-offer", nullptr, promise);
  const GstStructure* reply = WaitReply(promise);
  GstWebRTCSessionDescription* offer = nullptr;
  if (reply)
    gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                      &offer, nullptr);
  // gst_structure_get copied the description out, so it outlives the promise's reply.
  gst_promise_unref(promise);
  if (!offer)
    return "";
  promise = gst_promise_new();
  g_signal_emit_by_name(webrtcbin_, "set-local-description", offer, promise);
  // The result is not checked; the SDP text is returned even if setting it locally failed.
  WaitReply(promise);
  gst_promise_unref(promise);
  gchar* text = gst_sdp_message_as_text(offer->sdp);
  std::string sdp = text;
  g_free(text);
  gst_webrtc_session_description_free(offer);
  return sdp;
}

bool WebRtcBinReceiver::SetAnswer(const std::string& sdp) {
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new(&message);
  // On failure the message is freed here. On success the session description takes ownership of
  // it.
  if (gst_sdp_message_parse_buffer(
          reinterpret_cast<const guint8*>(sdp.data()),
          static_cast<guint>(sdp.size()), message) != GST_SDP_OK) {
    gst_sdp_message_free(message);
    return false;
  }
  GstWebRTCSessionDescription* answer =
      gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(webrtcbin_, "set-remote-description", answer, promise);
  const GstStructure* reply = WaitReply(promise);
  // A missing reply counts as success; only a reply carrying an "error" field fails.
  const bool ok = reply == nullptr || !gst_structure_has_field(reply, "error");
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(answer);
  return ok;
}

void WebRtcBinReceiver::RequestKeyFrame() {
  GstElement* decoder = nullptr;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The reference is taken under the lock so the decoder stays alive while the event is sent
    // outside it. Before the first pad, decoder_ is null and nothing is sent.
    if (decoder_)
      decoder = GST_ELEMENT(gst_object_ref(decoder_));
  }
  if (!decoder)
    return;
  // gst_element_send_event takes ownership of the event. From the decoder it travels upstream
  // through the depayloader into webrtcbin.
  gst_element_send_event(decoder, UpstreamForceKeyUnit());
  gst_object_unref(decoder);
}

void WebRtcBinReceiver::SendText(const std::string& text) {
  // Without the data_channel option this does nothing.
  if (channel_)
    g_signal_emit_by_name(channel_, "send-string", text.c_str());
}

bool WebRtcBinReceiver::WaitFor(
    const std::function<bool(const Observed&)>& done,
    std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked under the lock at each wake-up. Returns false when the timeout passes
  // with done still false.
  return changed_.wait_for(lock, timeout, [&] { return done(observed_); });
}

WebRtcBinReceiver::Observed WebRtcBinReceiver::observed() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so the caller reads it without the lock.
  return observed_;
}

void WebRtcBinReceiver::OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
  auto* self = static_cast<WebRtcBinReceiver*>(data);
  // Only source pads carry received media.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
    return;
  GstElement* depay = MakeElement("rtpvp8depay", self->pipeline_);
  GstElement* decoder = MakeElement("vp8dec", self->pipeline_);
  GstElement* sink = MakeElement("fakesink", self->pipeline_);
  // sync=FALSE counts frames as they arrive, not at their running time. async=FALSE keeps the sink
  // from holding a preroll state change.
  g_object_set(sink, "signal-handoffs", TRUE, "sync", FALSE, "async", FALSE,
               nullptr);
  g_signal_connect(sink, "handoff", G_CALLBACK(&OnDecodedFrame), self);
  gst_element_link_many(depay, decoder, sink, nullptr);
  // The elements are synced from downstream up so that each is running before the one feeding it
  // pushes data.
  gst_element_sync_state_with_parent(sink);
  gst_element_sync_state_with_parent(decoder);
  gst_element_sync_state_with_parent(depay);
  GstPad* depay_sink = gst_element_get_static_pad(depay, "sink");
  gst_pad_link(pad, depay_sink);
  gst_object_unref(depay_sink);
  const std::lock_guard<std::mutex> lock(self->mutex_);
  // Borrowed: the pipeline owns the decoder. A later pad replaces it.
  self->decoder_ = decoder;
}

void WebRtcBinReceiver::OnDecodedFrame(GstElement*,
                                       GstBuffer*,
                                       GstPad*,
                                       gpointer data) {
  static_cast<WebRtcBinReceiver*>(data)->Update(
      [](Observed& observed) { ++observed.frames_decoded; });
}

void WebRtcBinReceiver::OnStateChanged(GObject* webrtcbin,
                                       GParamSpec*,
                                       gpointer data) {
  GstWebRTCICEConnectionState ice_state;
  GstWebRTCPeerConnectionState state;
  g_object_get(webrtcbin, "ice-connection-state", &ice_state,
               "connection-state", &state, nullptr);
  // Both notify signals land here and read both states. Flags only ever become true, so a later
  // drop is not recorded.
  static_cast<WebRtcBinReceiver*>(data)->Update([&](Observed& observed) {
    if (ice_state == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
        ice_state == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED)
      observed.ice_connected = true;
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED)
      observed.connected = true;
  });
}

void WebRtcBinReceiver::OnDataChannel(GstElement*,
                                      GObject* channel,
                                      gpointer data) {
  auto* self = static_cast<WebRtcBinReceiver*>(data);
  gchar* label = nullptr;
  g_object_get(channel, "label", &label, nullptr);
  // A channel opened by the remote side is heard for text only and is not kept.
  g_signal_connect(channel, "on-message-string", G_CALLBACK(&OnChannelText),
                   self);
  self->Update([&](Observed& observed) {
    // The label is copied into the string before g_free releases it.
    observed.remote_channel_label = label ? label : "";
  });
  g_free(label);
}

void WebRtcBinReceiver::OnChannelText(GObject*, gchar* text, gpointer data) {
  // Null text is stored as an empty string.
  std::string copy = text ? text : "";
  static_cast<WebRtcBinReceiver*>(data)->Update(
      [&](Observed& observed) { observed.texts.push_back(copy); });
}

void WebRtcBinReceiver::OnChannelOpen(GObject* channel,
                                      GParamSpec*,
                                      gpointer data) {
  GstWebRTCDataChannelState state;
  g_object_get(channel, "ready-state", &state, nullptr);
  // Only the change to OPEN is recorded; closing leaves channel_open set.
  if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
    static_cast<WebRtcBinReceiver*>(data)->Update(
        [](Observed& observed) { observed.channel_open = true; });
  }
}

void WebRtcBinReceiver::OnBye(GstElement*, guint, guint, gpointer data) {
  static_cast<WebRtcBinReceiver*>(data)->Update(
      [](Observed& observed) { ++observed.byes; });
}

void WebRtcBinReceiver::OnElementAdded(GstBin*,
                                       GstElement* element,
                                       gpointer data) {
  GstElementFactory* factory = gst_element_get_factory(element);
  // Elements without a factory are skipped. The factory's feature name identifies the RTP bin
  // whatever the element instance is called.
  if (factory &&
      std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)),
                  "rtpbin") == 0) {
    g_signal_connect(element, "on-bye-ssrc", G_CALLBACK(&OnBye), data);
  }
}

Vp8TestEncoder::Vp8TestEncoder() {
  // deadline=1 asks for real-time encoding. A key-frame distance of 3000 frames is 100 s at 30
  // frames a second, so in a short test key frames come almost only on request. max-buffers=8
  // bounds the queue of unpulled frames.
  pipeline_ = gst_parse_launch(
      "videotestsrc is-live=true pattern=ball ! "
      "video/x-raw,width=320,height=240,framerate=30/1 ! "
      "vp8enc name=encoder deadline=1 cpu-used=8 keyframe-max-dist=3000 ! "
      "appsink name=sink max-buffers=8 sync=false",
      nullptr);
  // When parsing fails, sink_ stays null, so Next returns false and ForceKeyFrame does nothing.
  if (!pipeline_)
    return;
  sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
  encoder_ = gst_bin_get_by_name(GST_BIN(pipeline_), "encoder");
  gst_element_set_state(pipeline_, GST_STATE_PLAYING);
}

Vp8TestEncoder::~Vp8TestEncoder() {
  if (!pipeline_)
    return;
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  gst_object_unref(sink_);
  gst_object_unref(encoder_);
  gst_object_unref(pipeline_);
}

bool Vp8TestEncoder::Next(Frame* frame) {
  if (!sink_)
    return false;
  GstSample* sample =
      gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 5 * GST_SECOND);
  if (!sample)
    return false;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    gst_sample_unref(sample);
    return false;
  }
  frame->data.assign(map.data, map.data + map.size);
  // A buffer without the delta-unit flag is a key frame.
  frame->key_frame = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  // For example, a PTS of 100 ms scales to 9000. The cast to 32 bits wraps after about 47722 s,
  // roughly 13.3 hours. An unknown PTS gives 0.
  frame->rtp_timestamp = GST_CLOCK_TIME_IS_VALID(pts)
                             ? static_cast<uint32_t>(
                                   gst_util_uint64_scale(pts, 90000, GST_SECOND))
                             : 0;
  gst_buffer_unmap(buffer, &map);
  gst_sample_unref(sample);
  return true;
}

void Vp8TestEncoder::ForceKeyFrame() {
  // The event is sent into the appsink so it travels upstream to vp8enc, which then emits a key
  // frame.
  if (sink_)
    gst_element_send_event(sink_, UpstreamForceKeyUnit());
}

}  // namespace webrtc::test
