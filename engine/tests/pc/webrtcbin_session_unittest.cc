// The send branch of a webrtcbin session: payload type and codec preferences
// from the negotiated codec, the SSRC stated before media flows, and key-frame
// requests travelling upstream reach the caller, as do pipeline errors and
// branches that cannot be linked.

#include "pc/pipeline_path/webrtcbin_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/peer_connection_factory.h"

namespace webrtc::internal {
namespace {

WebRtcBinSession::Callbacks QuietCallbacks() {
  WebRtcBinSession::Callbacks callbacks;
  callbacks.on_ice_candidate = [](int, std::string) {};
  callbacks.on_ice_gathering_state = [](int) {};
  callbacks.on_ice_connection_state = [](int) {};
  callbacks.on_connection_state = [](int) {};
  callbacks.on_data_channel = [](gst::GRef<GstWebRTCDataChannel>) {};
  callbacks.on_incoming_stream = [](GstElement*, GstPad*) {};
  callbacks.on_rtcp_timeout = [] {};
  callbacks.on_peer_bye = [] {};
  callbacks.on_error = [](std::string) {};
  return callbacks;
}

std::unique_ptr<WebRtcBinSession> CreateSession(
    const WebRtcBinSession::Callbacks& callbacks = QuietCallbacks()) {
  EXPECT_TRUE(InitializeGStreamer());
  std::string error;
  auto session =
      WebRtcBinSession::Create(WebRtcBinSession::Config(), callbacks, &error);
  EXPECT_TRUE(session) << error;
  return session;
}

// The element downstream of `element` (null at the end of the branch).
gst::GRef<GstElement> NextElement(GstElement* element) {
  GstPad* source_pad = gst_element_get_static_pad(element, "src");
  GstPad* peer = source_pad ? gst_pad_get_peer(source_pad) : nullptr;
  GstElement* next = peer ? gst_pad_get_parent_element(peer) : nullptr;
  if (peer)
    gst_object_unref(peer);
  if (source_pad)
    gst_object_unref(source_pad);
  return gst::GRef<GstElement>::Adopt(next);
}

// webrtcbin writes the SSRC of a send branch into its descriptions from the
// caps it can learn before any media flows: a caps query to the branch. On a
// busy machine the appsrc's streaming thread may not have sent its caps yet
// when the description is made; the query alone must then carry the SSRC the
// packets will have, or the peer drops them all.
TEST(WebRtcBinSessionTest, SendBranchStatesItsSsrcBeforeMediaFlows) {
  struct Case {
    const char* name;
    MediaKind kind;
    int payload_type;
    int clock_rate;
  };
  for (const Case& c : {Case{"VP8", MediaKind::kVideo, 96, 90000},
                        Case{"VP9", MediaKind::kVideo, 98, 90000},
                        Case{"H264", MediaKind::kVideo, 102, 90000},
                        Case{"opus", MediaKind::kAudio, 111, 48000}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<WebRtcBinSession> session = CreateSession();
    ASSERT_TRUE(session);
    NegotiatedCodec codec;
    codec.kind = c.kind;
    codec.name = c.name;
    codec.payload_type = c.payload_type;
    codec.clock_rate = c.clock_rate;
    codec.channels = c.kind == MediaKind::kAudio ? 2 : 0;
    gst::GRef<GstElement> appsrc = session->AddSendBranch(
        codec, GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "stream", [] {});
    ASSERT_TRUE(appsrc);

    // Walk to the last element of the branch, the one linked to webrtcbin.
    gst::GRef<GstElement> payloader = NextElement(appsrc.get());
    ASSERT_TRUE(payloader);
    guint payloader_ssrc = 0;
    g_object_get(payloader.get(), "ssrc", &payloader_ssrc, nullptr);
    gst::GRef<GstElement> last = payloader;
    for (gst::GRef<GstElement> next = NextElement(last.get());
         next && std::string_view(GST_OBJECT_NAME(gst_element_get_factory(
                     next.get()))) != "webrtcbin";
         next = NextElement(last.get())) {
      last = next;
    }
    GstPad* branch_end = gst_element_get_static_pad(last.get(), "src");
    ASSERT_NE(branch_end, nullptr);
    GstCaps* caps = gst_pad_query_caps(branch_end, nullptr);
    guint stated_ssrc = 0;
    ASSERT_FALSE(gst_caps_is_empty(caps));
    EXPECT_TRUE(gst_structure_get_uint(gst_caps_get_structure(caps, 0), "ssrc",
                                       &stated_ssrc))
        << gst::GCharPtr(gst_caps_to_string(caps)).get();
    EXPECT_NE(payloader_ssrc, 0u);
    EXPECT_EQ(stated_ssrc, payloader_ssrc);
    gst_caps_unref(caps);
    gst_object_unref(branch_end);
    session->Stop();
  }
}

TEST(WebRtcBinSessionTest, KeyFrameRequestsFromDownstreamReachTheSender) {
  std::unique_ptr<WebRtcBinSession> session = CreateSession();
  ASSERT_TRUE(session);

  NegotiatedCodec codec;
  codec.name = "H264";
  codec.payload_type = 102;
  codec.parameters = {{"profile-level-id", "42001f"},
                      {"packetization-mode", "1"}};
  codec.feedback = {"nack", "nack pli"};
  std::atomic<int> requests{0};
  gst::GRef<GstElement> appsrc = session->AddSendBranch(
      codec, GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "stream",
      [&] { ++requests; });
  ASSERT_TRUE(appsrc);

  GstPad* source_pad = gst_element_get_static_pad(appsrc.get(), "src");
  GstPad* payloader_pad = gst_pad_get_peer(source_pad);
  ASSERT_NE(payloader_pad, nullptr);
  GstElement* payloader = gst_pad_get_parent_element(payloader_pad);
  guint pt = 0;
  g_object_get(payloader, "pt", &pt, nullptr);
  EXPECT_EQ(pt, 102u);

  // What rtpbin sends upstream when the peer asks for a key frame (RTCP PLI or
  // FIR).
  GstEvent* event =
      gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM,
                           gst_structure_new("GstForceKeyUnit", "all-headers",
                                             G_TYPE_BOOLEAN, TRUE, nullptr));
  gst_pad_push_event(payloader_pad, event);
  EXPECT_EQ(requests.load(), 1);

  gst_object_unref(payloader);
  gst_object_unref(payloader_pad);
  gst_object_unref(source_pad);
  session->Stop();
}

// The two faults that leave a connection without media must reach the
// connection, which fails on them: an error on the pipeline's bus, and a send
// branch that cannot be linked to webrtcbin.
TEST(WebRtcBinSessionTest, PipelineErrorsAndUnlinkableBranchesAreReported) {
  std::vector<std::string> errors;
  WebRtcBinSession::Callbacks callbacks = QuietCallbacks();
  callbacks.on_error = [&](std::string message) {
    errors.push_back(std::move(message));
  };
  std::unique_ptr<WebRtcBinSession> session = CreateSession(callbacks);
  ASSERT_TRUE(session);

  NegotiatedCodec vp8;
  vp8.name = "VP8";
  vp8.payload_type = 96;
  gst::GRef<GstElement> appsrc = session->AddSendBranch(
      vp8, GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "video", [] {});
  ASSERT_TRUE(appsrc);
  // The bus handler runs on the posting thread.
  gst_element_post_message(
      appsrc.get(),
      gst_message_new_error(GST_OBJECT(appsrc.get()),
                            g_error_new_literal(GST_STREAM_ERROR,
                                                GST_STREAM_ERROR_FAILED,
                                                "injected failure"),
                            "from the test"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "injected failure");

  // An audio payloader behind a transceiver that takes video only.
  NegotiatedCodec mismatched;
  mismatched.name = "OPUS";
  mismatched.kind = MediaKind::kVideo;
  mismatched.payload_type = 111;
  EXPECT_FALSE(session->AddSendBranch(
      mismatched, GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "other",
      [] {}));

  session->Stop();
  // A stopped session reports nothing more.
  EXPECT_EQ(errors.size(), 1u);
}

}  // namespace
}  // namespace webrtc::internal
