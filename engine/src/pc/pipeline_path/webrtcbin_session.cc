/*
 * Runs one webrtcbin in a pipeline of its own and turns its work into Callbacks. Create builds and
 * starts the pipeline. ConnectSignals forwards candidates, state changes, data channels, incoming
 * pads, RTCP BYE and time-outs, and bus errors. The public methods turn offer/answer,
 * descriptions, candidates, data channels and send/receive branches into webrtcbin signals;
 * promise replies come back through the caller's done callbacks. Probes on every nicesrc screen
 * the peer's datagrams before DTLS or SRTP sees them. They also stamp the time the peer was last
 * heard, and counts go to peer_traffic_ under peer_traffic_mutex_. Stop sends a bounded goodbye,
 * then takes the pipeline to NULL; the destructor calls it.
 */
#include "pc/pipeline_path/webrtcbin_session.h"

#include <gst/app/gstappsrc.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "gst/gst_promise.h"
#include "pc/pipeline_path/dtls_datagram_screen.h"
#include "pc/pipeline_path/named_candidates.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace webrtc::internal {
namespace {

// How long Stop waits for the end of stream to drain after the goodbye.
constexpr int kGoodbyeWaitMs = 300;
// A peer whose packets arrived within this time is not silent, whatever source
// timed out.
constexpr int64_t kPeerSilenceMs = 10'000;

// False for a null object. Callers check first because setting a property the object lacks makes
// GLib warn instead of taking effect.
bool HasProperty(gpointer object, const char* name) {
  return object && g_object_class_find_property(G_OBJECT_GET_CLASS(object),
                                                name) != nullptr;
}

// An empty result means success. A promise that never replied gives "operation interrupted", and
// an "error" field gives its message. A null reply also counts as success, so callers must still
// check for the description they expected.
std::string ReplyError(bool replied, const GstStructure* reply) {
  if (!replied)
    return "operation interrupted";
  if (!reply)
    return std::string();
  if (gst_structure_has_field(reply, "error")) {
    GError* raw = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &raw, nullptr);
    gst::ErrorPtr error(raw);
    return error ? error->message : "unknown error";
  }
  return std::string();
}

// The caller owns the floating element on success; a missing factory is logged and gives null.
GstElement* MakeElement(const char* factory) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (!element)
    RTC_LOG(LS_ERROR) << "GStreamer element missing: " << factory;
  return element;
}

// gst_parse_launch_full can return an element together with an error; that element is released, so
// callers see either a complete element or null.
GstElement* ParseElement(const std::string& description) {
  GError* raw = nullptr;
  GstElement* element = gst_parse_launch_full(description.c_str(), nullptr,
                                              GST_PARSE_FLAG_NONE, &raw);
  gst::ErrorPtr error(raw);
  if (error) {
    RTC_LOG(LS_ERROR) << "Cannot make \"" << description
                      << "\": " << error->message;
    if (element)
      gst_object_unref(element);
    return nullptr;
  }
  return element;
}

// Whether the source is one of this end's (rtpsession marks those internal).
bool IsOwnSource(GstElement* rtpbin, guint session_id, guint ssrc) {
  // Each lookup returns a new reference, released as soon as the next step has what it needs. A
  // missing session, source or stats gives false, so an unknown source counts as the peer's.
  GObject* session = nullptr;
  g_signal_emit_by_name(rtpbin, "get-internal-session", session_id, &session);
  if (!session)
    return false;
  GObject* source = nullptr;
  g_signal_emit_by_name(session, "get-source-by-ssrc", ssrc, &source);
  g_object_unref(session);
  if (!source)
    return false;
  GstStructure* stats = nullptr;
  g_object_get(source, "stats", &stats, nullptr);
  g_object_unref(source);
  gboolean internal = FALSE;
  if (stats) {
    gst_structure_get_boolean(stats, "internal", &internal);
    gst_structure_free(stats);
  }
  return internal;
}

// The SSRCs that the "a=ssrc" lines of a description name.
std::vector<uint32_t> NamedSsrcs(const GstSDPMessage* message) {
  std::vector<uint32_t> ssrcs;
  for (guint m = 0; m < gst_sdp_message_medias_len(message); ++m) {
    const GstSDPMedia* media = gst_sdp_message_get_media(message, m);
    for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
      const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
      if (!attribute->key || !attribute->value ||
          std::string_view(attribute->key) != "ssrc") {
        continue;
      }
      // A value beyond 32 bits names no SSRC (it is not read modulo 2^32).
      const std::string_view value(attribute->value);
      // The value is "<ssrc> <attribute...>": "12345 cname:abc" gives "12345".
      const std::string_view number = value.substr(0, value.find(' '));
      uint32_t ssrc = 0;
      const auto [end, error] =
          std::from_chars(number.data(), number.data() + number.size(), ssrc);
      // The whole number must parse. "12x" stops early, and "4294967296" fails with out-of-range;
      // both are skipped.
      if (error == std::errc() && end == number.data() + number.size())
        ssrcs.push_back(ssrc);
    }
  }
  return ssrcs;
}

}  // namespace

// Private: sessions come only from Create, which builds them before handing them out.
WebRtcBinSession::WebRtcBinSession(Callbacks callbacks)
    : callbacks_(std::move(callbacks)) {}

std::unique_ptr<WebRtcBinSession> WebRtcBinSession::Create(const Config& config,
                                                           Callbacks callbacks,
                                                           std::string* error) {
  // If Build fails, the half-built session is destroyed here, and its destructor stops whatever
  // pipeline it made.
  std::unique_ptr<WebRtcBinSession> session(
      new WebRtcBinSession(std::move(callbacks)));
  if (!session->Build(config, error))
    return nullptr;
  return session;
}

WebRtcBinSession::~WebRtcBinSession() {
  Stop();
}

bool WebRtcBinSession::Build(const Config& config, std::string* error) {
  pipeline_ = gst::GRef<GstElement>(
      GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  gst_object_unref(
      pipeline_.get());  // ref_sink took the floating reference, GRef another
  GstElement* webrtcbin = MakeElement("webrtcbin");
  if (!webrtcbin) {
    *error = "webrtcbin is not available";
    return false;
  }
  // The bin takes webrtcbin's floating reference; webrtcbin_ below holds a second one.
  gst_bin_add(GST_BIN(pipeline_.get()), webrtcbin);
  webrtcbin_ = gst::GRef<GstElement>(webrtcbin);

  // All m-lines share one transport.
  g_object_set(webrtcbin, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE,
               nullptr);
  if (config.relay_only) {
    g_object_set(webrtcbin, "ice-transport-policy",
                 GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
  }
  // webrtcbin takes a single STUN server.
  if (!config.ice_servers.stun.empty()) {
    g_object_set(webrtcbin, "stun-server",
                 config.ice_servers.stun.front().c_str(), nullptr);
  }
  for (const std::string& turn : config.ice_servers.turn) {
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtcbin, "add-turn-server", turn.c_str(), &added);
    if (!added)
      RTC_LOG(LS_WARNING) << "TURN server refused by webrtcbin";
  }

  GstObject* ice = nullptr;
  g_object_get(webrtcbin, "ice-agent", &ice, nullptr);
  if (ice) {
    // A range that covers every port (e.g. 0 to 65535, or -5 to 70000) is left to the agent's
    // default. An inverted one (min 50000, max 40000) is ignored. Otherwise it is clamped to
    // 0..65535.
    const bool full_range = config.min_port <= 0 && config.max_port >= 65535;
    if (!full_range && config.min_port <= config.max_port) {
      g_object_set(
          ice, "min-rtp-port", static_cast<guint>(std::max(config.min_port, 0)),
          "max-rtp-port", static_cast<guint>(std::min(config.max_port, 65535)),
          nullptr);
    }
    // An address the agent refuses is only logged; gathering continues on the others.
    for (const std::string& address : config.local_addresses) {
      gboolean added = FALSE;
      g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(),
                            &added);
      if (!added)
        RTC_LOG(LS_WARNING) << "Cannot restrict ICE to " << address;
    }
    // Not every ICE object exposes an underlying agent, hence the property check.
    GObject* agent = nullptr;
    if (HasProperty(ice, "agent"))
      g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
      // No UPnP discovery (multicast on every interface); connectivity checks
      // as keepalives, so that a peer that went away puts the connection into
      // the failed state.
      if (HasProperty(agent, "upnp"))
        g_object_set(agent, "upnp", FALSE, nullptr);
      if (HasProperty(agent, "keepalive-conncheck")) {
        g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
      }
      g_object_unref(agent);
    }
    gst_object_unref(ice);
  }

  // Handlers go in before PLAYING so no early candidate or state change is missed.
  ConnectSignals();
  if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) ==
      GST_STATE_CHANGE_FAILURE) {
    *error = "cannot start the webrtcbin pipeline";
    return false;
  }
  return true;
}

void WebRtcBinSession::ConnectSignals() {
  GstElement* webrtcbin = webrtcbin_.get();
  // Each handler id is stored with its instance in signals_, which Stop clears before tearing the
  // pipeline down.
  auto connect = [this](gpointer instance, const char* signal,
                        GCallback callback) {
    signals_.emplace_back(instance,
                          g_signal_connect(instance, signal, callback, this));
  };
  connect(webrtcbin, "on-ice-candidate",
          G_CALLBACK(
              +[](GstElement*, guint mline, gchar* candidate, gpointer data) {
                auto* self = static_cast<WebRtcBinSession*>(data);
                // Null or empty candidate strings are not passed on.
                if (candidate && *candidate) {
                  self->callbacks_.on_ice_candidate(static_cast<int>(mline),
                                                    candidate);
                }
              }));
  connect(
      webrtcbin, "notify::ice-gathering-state",
      G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
        GstWebRTCICEGatheringState state;
        g_object_get(object, "ice-gathering-state", &state, nullptr);
        static_cast<WebRtcBinSession*>(data)->callbacks_.on_ice_gathering_state(
            state);
      }));
  connect(webrtcbin, "notify::ice-connection-state",
          G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
            GstWebRTCICEConnectionState state;
            g_object_get(object, "ice-connection-state", &state, nullptr);
            static_cast<WebRtcBinSession*>(data)
                ->callbacks_.on_ice_connection_state(state);
          }));
  connect(
      webrtcbin, "notify::connection-state",
      G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
        GstWebRTCPeerConnectionState state;
        g_object_get(object, "connection-state", &state, nullptr);
        auto* self = static_cast<WebRtcBinSession*>(data);
        // Latched once and never cleared, so Stop knows the peer has keys to hear a goodbye with.
        if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED)
          self->connected_once_.store(true);
        self->callbacks_.on_connection_state(state);
      }));
  connect(webrtcbin, "on-data-channel",
          G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* channel,
                         gpointer data) {
            // The GRef takes its own reference; the signal's argument is only borrowed.
            static_cast<WebRtcBinSession*>(data)->callbacks_.on_data_channel(
                gst::GRef<GstWebRTCDataChannel>(channel));
          }));
  connect(webrtcbin, "pad-added",
          G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
            auto* self = static_cast<WebRtcBinSession*>(data);
            // webrtcbin also gets sink pads requested by AddSendBranch; only source pads carry
            // incoming media.
            if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
              return;
            self->callbacks_.on_incoming_stream(self->pipeline_.get(), pad);
          }));
  // gst_bin_get_by_name returns a reference, released below. Without an rtpbin, neither BYE nor
  // time-outs are reported.
  if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtcbin), "rtpbin")) {
    connect(rtpbin, "on-bye-ssrc",
            G_CALLBACK(+[](GstElement*, guint, guint, gpointer data) {
              static_cast<WebRtcBinSession*>(data)->callbacks_.on_peer_bye();
            }));
    connect(rtpbin, "on-timeout",
            G_CALLBACK(+[](GstElement* bin, guint session, guint ssrc,
                           gpointer data) {
              // rtpsession times out its own sources too (one it made to
              // send receiver reports before our first packet, say): only
              // the peer's silence counts.
              auto* self = static_cast<WebRtcBinSession*>(data);
              // Our own sources are rejected first, before the traffic check.
              if (IsOwnSource(bin, session, ssrc)) {
                RTC_LOG(LS_INFO) << "Our own RTP source " << ssrc
                                 << " timed out: not the peer's silence";
                return;
              }
              // peer_heard_at_ms_ is stamped by the nicesrc probe on every datagram. A source that
              // times out 3000 ms after the last datagram is ignored; one 12000 ms after is
              // reported.
              const int64_t heard_ms =
                  rtc::TimeMillis() - self->peer_heard_at_ms_.load();
              if (heard_ms < kPeerSilenceMs) {
                RTC_LOG(LS_INFO) << "RTP source " << ssrc
                                 << " timed out, but the peer sent packets "
                                 << heard_ms << " ms ago";
                return;
              }
              self->callbacks_.on_rtcp_timeout();
            }));
    gst_object_unref(rtpbin);
  }
  // Anything that arrives from the peer (RTCP of any of its sources, even
  // reports without blocks while our source is stalled; SCTP; DTLS) shows it
  // is there. The ICE transport's source elements and the SRTP decoders are
  // made later, with the transports.
  connect(pipeline_.get(), "deep-element-added",
          G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element,
                         gpointer data) {
            // Runs for elements added at any depth, later, as webrtcbin makes its transports.
            static_cast<WebRtcBinSession*>(data)->WatchTransportElement(
                element);
          }));
  // Those made already.
  GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline_.get()));
  GValue item = G_VALUE_INIT;
  // Each item holds a reference, dropped by g_value_reset before the next one.
  while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
    WatchTransportElement(GST_ELEMENT(g_value_get_object(&item)));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(elements);

  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_.get()));
  // A synchronous handler on the posting thread that drops every message, so nothing queues on a
  // bus nobody watches. End of stream wakes Stop's wait. Errors are always logged but reported
  // only while the session runs.
  gst_bus_set_sync_handler(
      bus,
      [](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
        auto* self = static_cast<WebRtcBinSession*>(data);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS)
          self->drained_.Set();
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
          GError* raw = nullptr;
          gchar* debug = nullptr;
          gst_message_parse_error(message, &raw, &debug);
          gst::ErrorPtr error(raw);
          gst::GCharPtr debug_text(debug);
          const std::string text = error ? error->message : "unknown error";
          RTC_LOG(LS_WARNING) << "webrtcbin pipeline error: " << text
                              << (debug ? std::string(" (") + debug + ")" : "");
          if (!self->stopped_)
            self->callbacks_.on_error(text);
        }
        gst_message_unref(message);
        return GST_BUS_DROP;
      },
      this, nullptr);
  gst_object_unref(bus);
}

// Dispatches on the factory name; elements without a factory are ignored.
void WebRtcBinSession::WatchTransportElement(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  const std::string_view name = factory ? GST_OBJECT_NAME(factory) : "";
  if (name == "nicesrc")
    WatchPeerTraffic(element);
  else if (name == "srtpdec")
    WatchDecodedTraffic(element);
}

void WebRtcBinSession::WatchPeerTraffic(GstElement* ice_source) {
  GstPad* pad = gst_element_get_static_pad(ice_source, "src");
  if (!pad)
    return;
  gst_pad_add_probe(
      pad,
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                   GST_PAD_PROBE_TYPE_BUFFER_LIST),
      +[](GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* self = static_cast<WebRtcBinSession*>(data);
        // Every datagram stamps the time, even one the filter then drops.
        self->peer_heard_at_ms_.store(rtc::TimeMillis(),
                                      std::memory_order_relaxed);
        return self->FilterPeerTraffic(info);
      },
      this, nullptr);
  gst_object_unref(pad);
}

void WebRtcBinSession::WatchDecodedTraffic(GstElement* srtp_decoder) {
  // Decrypted RTP and RTCP; the probe passes every buffer on and only feeds its header to
  // remote_ssrcs_.
  for (const char* name : {"rtp_src", "rtcp_src"}) {
    GstPad* pad = gst_element_get_static_pad(srtp_decoder, name);
    if (!pad)
      continue;
    gst_pad_add_probe(
        pad,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                     GST_PAD_PROBE_TYPE_BUFFER_LIST),
        +[](GstPad*, GstPadProbeInfo* info, gpointer data) {
          auto* self = static_cast<WebRtcBinSession*>(data);
          if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
            self->LearnDecoded(GST_PAD_PROBE_INFO_BUFFER(info));
          } else if (GstBufferList* list =
                         GST_PAD_PROBE_INFO_BUFFER_LIST(info)) {
            for (guint i = 0; i < gst_buffer_list_length(list); ++i)
              self->LearnDecoded(gst_buffer_list_get(list, i));
          }
          return GST_PAD_PROBE_OK;
        },
        this, nullptr);
    gst_object_unref(pad);
  }
}

void WebRtcBinSession::LearnDecoded(GstBuffer* buffer) {
  std::array<uint8_t, 12> head{};
  // Copies at most 12 bytes, the fixed RTP header. A shorter buffer gives a shorter span, its
  // length being what was copied.
  const gsize length = gst_buffer_extract(buffer, 0, head.data(), head.size());
  const std::lock_guard<std::mutex> lock(peer_traffic_mutex_);
  remote_ssrcs_.LearnDecoded(std::span(head.data(), length));
  peer_traffic_.learned_ssrcs = remote_ssrcs_.learned_count();
  peer_traffic_.unconfirmed_ssrcs = remote_ssrcs_.unconfirmed_count();
}

// Ahead of the DTLS decoder, which ends the handshake on records anyone may
// forge; and of the SRTP decoder, which makes a stream for every new SSRC
// before it checks the packet, and of the RTP session, which keeps a source
// for it.
GstPadProbeReturn WebRtcBinSession::FilterPeerTraffic(GstPadProbeInfo* info) {
  // A single refused buffer is dropped whole.
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    return AdmitFromPeer(GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_OK
                                                          : GST_PAD_PROBE_DROP;
  }
  GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
  if (!list)
    return GST_PAD_PROBE_OK;
  // Refused indices are collected first and removed from the back, so earlier indices stay valid.
  // For a list of 5 with {1, 3} refused, 3 goes, then 1.
  std::vector<guint> refused;
  for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
    if (!AdmitFromPeer(gst_buffer_list_get(list, i)))
      refused.push_back(i);
  }
  if (refused.empty())
    return GST_PAD_PROBE_OK;
  // The list may be shared: making it writable can give a copy, which is stored back in info so
  // downstream sees the filtered one.
  list = gst_buffer_list_make_writable(list);
  for (auto it = refused.rbegin(); it != refused.rend(); ++it)
    gst_buffer_list_remove(list, *it, 1);
  GST_PAD_PROBE_INFO_DATA(info) = list;
  return GST_PAD_PROBE_OK;
}

bool WebRtcBinSession::AdmitFromPeer(GstBuffer* buffer) {
  std::array<uint8_t, 12> head{};
  // Anything outside the DTLS range is counted and judged by remote_ssrcs_ with the current time.
  const gsize length = gst_buffer_extract(buffer, 0, head.data(), head.size());
  // DTLS records have a first byte of 20 to 63 (RFC 7983).
  if (length > 0 && head[0] >= 20 && head[0] <= 63)
    return AdmitDtls(buffer);
  const std::lock_guard<std::mutex> lock(peer_traffic_mutex_);
  ++peer_traffic_.datagrams;
  const bool admitted = remote_ssrcs_.AdmitDatagram(
      std::span(head.data(), length), rtc::TimeMillis());
  peer_traffic_.refused += !admitted;
  peer_traffic_.learned_ssrcs = remote_ssrcs_.learned_count();
  peer_traffic_.unconfirmed_ssrcs = remote_ssrcs_.unconfirmed_count();
  return admitted;
}

// A plaintext alert or a record that does not parse proves nothing about who
// sent it: the handshake ends on its time-out or on an authenticated alert.
bool WebRtcBinSession::AdmitDtls(GstBuffer* buffer) {
  GstMapInfo map;
  DtlsDatagramKind kind = DtlsDatagramKind::kMalformed;
  // A buffer that cannot be mapped stays malformed and is refused.
  if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    kind = ScreenDtlsDatagram(std::span(map.data, map.size));
    gst_buffer_unmap(buffer, &map);
  }
  const bool admitted = kind == DtlsDatagramKind::kRecords;
  uint64_t refused = 0;
  {
    const std::lock_guard<std::mutex> lock(peer_traffic_mutex_);
    ++peer_traffic_.datagrams;
    peer_traffic_.dtls_refused += !admitted;
    refused = peer_traffic_.dtls_refused;
  }
  // The count is read under the lock, so only the thread that made it 1 logs.
  if (!admitted && refused == 1) {
    RTC_LOG(LS_WARNING) << "DTLS datagram from the peer dropped ("
                        << DtlsDatagramKindName(kind)
                        << "); later ones are counted only";
  }
  return admitted;
}

// A copy taken under the lock, so all counts belong to one moment.
WebRtcBinSession::PeerTraffic WebRtcBinSession::peer_traffic() const {
  const std::lock_guard<std::mutex> lock(peer_traffic_mutex_);
  return peer_traffic_;
}

void WebRtcBinSession::Stop() {
  // Runs once; also a no-op when Build never made a pipeline.
  if (stopped_.load() || !pipeline_)
    return;
  stopped_.store(true);
  // Callbacks are dropped first, so the teardown below reaches no handler.
  signals_.clear();
  // Say goodbye: the end of stream makes rtpbin send RTCP BYE for our
  // sources and the transport close, so that the peer ends at once instead of
  // waiting for its checks to fail. Bounded; a peer that never connected has
  // no keys to hear a goodbye with, and nothing to drain: it goes at once.
  GstState state = GST_STATE_NULL;
  // A zero timeout reads the current state without waiting for a pending change.
  gst_element_get_state(pipeline_.get(), &state, nullptr, 0);
  if (state == GST_STATE_PLAYING && connected_once_.load()) {
    gst_element_send_event(pipeline_.get(), gst_event_new_eos());
    // Returns when the bus handler sees the end of stream, or after kGoodbyeWaitMs.
    drained_.Wait(webrtc::TimeDelta::Millis(kGoodbyeWaitMs));
  }
  // NULL stops the streaming threads; only then is the bus handler removed, so no message reaches
  // this object afterwards.
  gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_.get()));
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  webrtcbin_.reset();
  pipeline_.reset();
}

void WebRtcBinSession::CreateOffer(DescriptionDone done) {
  // done gets the SDP text with an empty error, or nullopt with a reason.
  auto on_reply = [done = std::move(done)](bool replied,
                                           const GstStructure* reply) {
    std::string error = ReplyError(replied, reply);
    GstWebRTCSessionDescription* raw = nullptr;
    if (error.empty()) {
      gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                        &raw, nullptr);
    }
    gst::SessionDescriptionPtr description(raw);
    if (!description) {
      // A reply without an "offer" field leaves raw null and reports "no offer".
      done(std::nullopt, error.empty() ? "no offer" : error);
      return;
    }
    gst::GCharPtr text(gst_sdp_message_as_text(description->sdp));
    done(std::string(text.get()), std::string());
  };
  GstPromise* promise = gst::MakePromise(std::move(on_reply));
  g_signal_emit_by_name(webrtcbin_.get(), "create-offer", nullptr, promise);
  // The local reference is released once the signal has been emitted.
  gst_promise_unref(promise);
}

void WebRtcBinSession::CreateAnswer(DescriptionDone done) {
  auto on_reply = [done = std::move(done)](bool replied,
                                           const GstStructure* reply) {
    std::string error = ReplyError(replied, reply);
    GstWebRTCSessionDescription* raw = nullptr;
    if (error.empty()) {
      gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                        &raw, nullptr);
    }
    gst::SessionDescriptionPtr description(raw);
    if (!description) {
      // As for offers: a reply without an "answer" field reports "no answer".
      done(std::nullopt, error.empty() ? "no answer" : error);
      return;
    }
    gst::GCharPtr text(gst_sdp_message_as_text(description->sdp));
    done(std::string(text.get()), std::string());
  };
  GstPromise* promise = gst::MakePromise(std::move(on_reply));
  g_signal_emit_by_name(webrtcbin_.get(), "create-answer", nullptr, promise);
  gst_promise_unref(promise);
}

void WebRtcBinSession::SetDescription(bool local,
                                      const std::string& type,
                                      const std::string& sdp,
                                      SetDone done) {
  GstSDPMessage* message = nullptr;
  // A remote description passes through WithoutNamedCandidates before parsing; a local one is
  // parsed as given.
  const std::string text = local ? sdp : WithoutNamedCandidates(sdp);
  if (gst_sdp_message_new_from_text(text.c_str(), &message) != GST_SDP_OK) {
    done("cannot read the session description");
    return;
  }
  if (!local) {
    const std::lock_guard<std::mutex> lock(peer_traffic_mutex_);
    // The peer's SSRCs reach remote_ssrcs_ before webrtcbin sees the description, so the packets
    // that follow can be matched.
    remote_ssrcs_.Name(NamedSsrcs(message));
  }
  // Any type other than "offer" or "pranswer" is taken as an answer.
  const GstWebRTCSDPType sdp_type = type == "offer" ? GST_WEBRTC_SDP_TYPE_OFFER
                                    : type == "pranswer"
                                        ? GST_WEBRTC_SDP_TYPE_PRANSWER
                                        : GST_WEBRTC_SDP_TYPE_ANSWER;
  gst::SessionDescriptionPtr description(
      gst_webrtc_session_description_new(sdp_type, message));
  GstPromise* promise = gst::MakePromise(
      [done = std::move(done)](bool replied, const GstStructure* reply) {
        done(ReplyError(replied, reply));
      });
  g_signal_emit_by_name(
      webrtcbin_.get(),
      local ? "set-local-description" : "set-remote-description",
      description.get(), promise);
  gst_promise_unref(promise);
}

void WebRtcBinSession::AddIceCandidate(int mline,
                                       const std::string& candidate) {
  // Candidates NamesItsHost accepts are logged and not given to webrtcbin.
  if (NamesItsHost(candidate)) {
    RTC_LOG(LS_INFO) << "Candidate without an address ignored: " << candidate;
    return;
  }
  g_signal_emit_by_name(webrtcbin_.get(), "add-ice-candidate",
                        static_cast<guint>(mline), candidate.c_str());
}

gst::GRef<GstWebRTCDataChannel> WebRtcBinSession::CreateDataChannel(
    const std::string& label,
    const DataChannelInit& init) {
  // Optional fields are set only when given; an id is passed only for a negotiated channel with a
  // non-negative id.
  gst::StructurePtr options(gst_structure_new(
      "data-channel-options", "ordered", G_TYPE_BOOLEAN, init.ordered,
      "negotiated", G_TYPE_BOOLEAN, init.negotiated, "protocol", G_TYPE_STRING,
      init.protocol.c_str(), nullptr));
  if (init.maxRetransmitTime) {
    gst_structure_set(options.get(), "max-packet-lifetime", G_TYPE_INT,
                      *init.maxRetransmitTime, nullptr);
  }
  if (init.maxRetransmits) {
    gst_structure_set(options.get(), "max-retransmits", G_TYPE_INT,
                      *init.maxRetransmits, nullptr);
  }
  if (init.negotiated && init.id >= 0) {
    gst_structure_set(options.get(), "id", G_TYPE_INT, init.id, nullptr);
  }
  GstWebRTCDataChannel* channel = nullptr;
  g_signal_emit_by_name(webrtcbin_.get(), "create-data-channel", label.c_str(),
                        options.get(), &channel);
  // Adopt takes the reference the signal returned; a refused channel gives an empty GRef.
  return gst::GRef<GstWebRTCDataChannel>::Adopt(channel);
}

gst::GRef<GstElement> WebRtcBinSession::AddSendBranch(
    const NegotiatedCodec& codec,
    GstWebRTCRTPTransceiverDirection direction,
    const std::string& stream_id,
    std::function<void()> on_key_frame_request) {
  GstElement* appsrc = MakeElement("appsrc");
  GstElement* payloader = ParseElement(PayloaderDescription(codec));
  // Our own SSRC, known before any media flows: webrtcbin signals it in the
  // description it makes now.
  guint ssrc = 0;
  // Redraws until the value is nonzero.
  while (ssrc == 0)
    ssrc = g_random_int();
  if (payloader)
    g_object_set(payloader, "ssrc", ssrc, nullptr);
  // webrtcbin learns the SSRC from the caps of the branch. The caps the
  // payloader sends carry it, but only once the appsrc's streaming thread has
  // started, which on a busy machine may come after the description is made;
  // a caps query to a payloader never carries it. A description made without
  // it names an SSRC of webrtcbin's own, the peer cannot match the packets to
  // the track and shows no video. So the branch always states it.
  std::string rtp_caps =
      "application/x-rtp,ssrc=(uint)" + std::to_string(ssrc);
  if (codec.name == "H264") {
    // The payloader copies the profile the encoder wrote into the SPS; the
    // browser must see the one it offered.
    for (const char* name : {"profile-level-id", "packetization-mode"}) {
      auto it = codec.parameters.find(name);
      if (it != codec.parameters.end())
        rtp_caps += std::string(",") + name + "=(string)" + it->second;
    }
  }
  GstElement* capssetter = MakeElement("capssetter");
  if (capssetter) {
    gst::GRef<GstCaps> setter_caps =
        gst::GRef<GstCaps>::Adopt(gst_caps_from_string(rtp_caps.c_str()));
    // join merges these fields into the payloader's caps, and replace FALSE keeps its other
    // fields.
    g_object_set(capssetter, "join", TRUE, "replace", FALSE, "caps",
                 setter_caps.get(), nullptr);
  }
  if (!appsrc || !payloader || !capssetter) {
    for (GstElement* element : {appsrc, payloader, capssetter}) {
      // ref_sink then unref frees a floating element not yet in a bin.
      if (element)
        gst_object_unref(gst_object_ref_sink(element));
    }
    return gst::GRef<GstElement>();
  }
  gst::GRef<GstCaps> caps = gst::GRef<GstCaps>::Adopt(
      gst_caps_from_string(EncodedCaps(codec).c_str()));
  g_object_set(appsrc, "caps", caps.get(), "is-live", TRUE, "format",
               GST_FORMAT_TIME, "do-timestamp", TRUE, "block", FALSE, nullptr);
  if (HasProperty(appsrc, "max-buffers") && HasProperty(appsrc, "leaky-type")) {
    // A stalled branch drops its oldest frames rather than growing without
    // bound.
    g_object_set(appsrc, "max-buffers", static_cast<guint64>(120), "leaky-type",
                 2, nullptr);
  }

  GstBin* bin = GST_BIN(pipeline_.get());
  gst_bin_add_many(bin, appsrc, payloader, capssetter, nullptr);
  // Each link is tried even after a failure, and one failure fails the branch.
  bool linked = gst_element_link(appsrc, payloader);
  linked = gst_element_link(payloader, capssetter) && linked;

  // The transceiver comes from the new sink pad and gets the codec preferences and direction
  // before negotiation.
  GstPad* sink_pad =
      gst_element_request_pad_simple(webrtcbin_.get(), "sink_%u");
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(sink_pad, "transceiver", &transceiver, nullptr);
  if (transceiver) {
    gst::GRef<GstCaps> preferences =
        gst::GRef<GstCaps>::Adopt(gst_caps_from_string(RtpCaps(codec).c_str()));
    g_object_set(transceiver, "direction", direction, "codec-preferences",
                 preferences.get(), nullptr);
    // Without a negotiated RTX format a retransmission element would only
    // cost a thread and a copy of every packet.
    if (codec.kind == MediaKind::kVideo && codec.retransmission &&
        HasProperty(transceiver, "do-nack")) {
      g_object_set(transceiver, "do-nack", TRUE, nullptr);
    }
    gst_object_unref(transceiver);
  }
  if (HasProperty(sink_pad, "msid"))
    g_object_set(sink_pad, "msid", stream_id.c_str(), nullptr);
  GstPad* src_pad = gst_element_get_static_pad(capssetter, "src");
  linked = gst_pad_link(src_pad, sink_pad) == GST_PAD_LINK_OK && linked;
  gst_object_unref(src_pad);
  gst_object_unref(sink_pad);
  if (!linked) {
    // A branch that cannot carry media is no branch: the caller fails the
    // connection (the elements go with the pipeline).
    RTC_LOG(LS_ERROR) << "Cannot link the " << codec.name
                      << " send branch to webrtcbin";
    return gst::GRef<GstElement>();
  }

  // Keyframe requests (RTCP PLI/FIR) travel upstream as GstForceKeyUnit events.
  GstPad* appsrc_pad = gst_element_get_static_pad(appsrc, "src");
  // The callback is moved to the heap for the probe; the destroy notify deletes it when the probe
  // goes.
  gst_pad_add_probe(
      appsrc_pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        const GstStructure* structure =
            event ? gst_event_get_structure(event) : nullptr;
        if (structure && gst_structure_has_name(structure, "GstForceKeyUnit")) {
          (*static_cast<std::function<void()>*>(data))();
        }
        return GST_PAD_PROBE_OK;
      },
      new std::function<void()>(std::move(on_key_frame_request)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  gst_object_unref(appsrc_pad);

  // The pipeline is already PLAYING, so new elements must be brought up to its state to start.
  for (GstElement* element : {appsrc, payloader, capssetter})
    gst_element_sync_state_with_parent(element);
  // The GRef holds its own reference on the appsrc, into which the caller pushes encoded frames.
  return gst::GRef<GstElement>(appsrc);
}

void WebRtcBinSession::AddReceiveTransceiver(
    MediaKind kind,
    const std::vector<NegotiatedCodec>& codecs) {
  // No codecs, no transceiver.
  if (codecs.empty())
    return;
  GstCaps* caps = gst_caps_new_empty();
  for (const NegotiatedCodec& codec : codecs) {
    // gst_caps_append takes ownership of each appended caps.
    gst_caps_append(caps, gst_caps_from_string(RtpCaps(codec).c_str()));
  }
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_signal_emit_by_name(webrtcbin_.get(), "add-transceiver",
                        GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                        &transceiver);
  gst_caps_unref(caps);
  if (transceiver) {
    // Receiving video always enables NACK, unlike sending, which also needs negotiated
    // retransmission.
    if (kind == MediaKind::kVideo && HasProperty(transceiver, "do-nack")) {
      g_object_set(transceiver, "do-nack", TRUE, nullptr);
    }
    gst_object_unref(transceiver);
  }
}

}  // namespace webrtc::internal
