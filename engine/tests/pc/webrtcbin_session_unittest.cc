// The send branch of a webrtcbin session: payload type and codec preferences
// from the negotiated codec, and key-frame requests travelling upstream reach
// the caller.

#include "pc/webrtcbin_session.h"

#include <gtest/gtest.h>

#include <atomic>

#include "pc/peer_connection_factory.h"

namespace webrtc::internal {
namespace {

TEST(WebRtcBinSessionTest, KeyFrameRequestsFromDownstreamReachTheSender) {
  ASSERT_TRUE(InitializeGStreamer());
  std::string error;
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

}  // namespace
}  // namespace webrtc::internal
