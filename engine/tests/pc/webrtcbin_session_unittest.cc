// The send branch of a webrtcbin session: payload type and codec preferences
// from the negotiated codec, and key-frame requests travelling upstream reach
// the caller.

#include "pc/webrtcbin_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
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

TEST(WebRtcBinSessionTest, KeyFrameRequestsFromDownstreamReachTheSender) {
  ASSERT_TRUE(InitializeGStreamer());
  std::string error;
  WebRtcBinSession::Callbacks callbacks = QuietCallbacks();
  auto session =
      WebRtcBinSession::Create(WebRtcBinSession::Config(), callbacks, &error);
  ASSERT_TRUE(session) << error;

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
  ASSERT_TRUE(InitializeGStreamer());
  std::string error;
  std::vector<std::string> errors;
  WebRtcBinSession::Callbacks callbacks = QuietCallbacks();
  callbacks.on_error = [&](std::string message) {
    errors.push_back(std::move(message));
  };
  auto session =
      WebRtcBinSession::Create(WebRtcBinSession::Config(), callbacks, &error);
  ASSERT_TRUE(session) << error;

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
