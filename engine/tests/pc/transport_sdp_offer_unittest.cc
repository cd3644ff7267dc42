/*
 * Tests the offer the shared transport builds for a receive-only viewer, and the checks it runs on
 * the viewer's answer. OfferedTracks gives the builder a VP8 video track with RTX and an Opus
 * audio track. Offer builds the offer from these tracks and Local's parameters, and kBrowserAnswer
 * is a browser's answer to that offer. Each refusal case edits that answer so that a single rule
 * is broken, then expects the reason text to name that rule.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/transport_path/transport_sdp.h"
#include "pc/transport_sdp_test_support.h"

namespace webrtc::internal {
namespace {

using sdp_testing::Edit;
using sdp_testing::Lines;
using sdp_testing::Local;
using sdp_testing::Parse;

// The server's tracks as the peer connection offers them: the engine's VP8
// with RTX on the next payload type, and Opus.
std::vector<TransportSendTrack> OfferedTracks() {
  // VP8 gets payload type 96 here, so RTX takes 97, which matches the offered formats "96 97" and
  // the answer's apt=96. SSRCs 1001 and 1002 become the FID group.
  std::vector<TransportSendTrack> tracks(2);
  tracks[0].mid = "0";
  tracks[0].codec = *OfferedVideoCodec({SdpVideoFormat("VP8")});
  tracks[0].ssrc = 1001;
  tracks[0].rtx_payload_type = tracks[0].codec.payload_type + 1;
  tracks[0].rtx_ssrc = 1002;
  tracks[0].stream_id = "stream_video";
  tracks[0].track_id = "video";
  tracks[1].mid = "1";
  tracks[1].codec = OfferedAudioCodec();
  tracks[1].ssrc = 1003;
  tracks[1].stream_id = "stream_audio";
  tracks[1].track_id = "audio";
  return tracks;
}

std::string Offer() {
  // The third argument, "2", is the mid the test expects on the data channel section, after video
  // 0 and audio 1.
  return BuildTransportOffer(Local(), OfferedTracks(), std::string("2"));
}

// What a browser answers to that offer: it receives on both sections, takes
// the data channel and the DTLS client role.
constexpr char kBrowserAnswer[] =
    "v=0\r\n"
    "o=- 7310 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1 2\r\n"
    "a=msid-semantic: WMS\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtcp:9 IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:brwU\r\n"
    "a=ice-pwd:browserpassword012345678\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 5E:91:0C:1D\r\n"
    "a=setup:active\r\n"
    "a=mid:0\r\n"
    "a=recvonly\r\n"
    "a=rtcp-mux\r\n"
    "a=rtcp-rsize\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "a=rtcp-fb:96 nack\r\n"
    "a=rtcp-fb:96 nack pli\r\n"
    "a=rtpmap:97 rtx/90000\r\n"
    "a=fmtp:97 apt=96\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtcp:9 IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:brwU\r\n"
    "a=ice-pwd:browserpassword012345678\r\n"
    "a=fingerprint:sha-256 5E:91:0C:1D\r\n"
    "a=setup:active\r\n"
    "a=mid:1\r\n"
    "a=recvonly\r\n"
    "a=rtcp-mux\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:brwU\r\n"
    "a=ice-pwd:browserpassword012345678\r\n"
    "a=fingerprint:sha-256 5E:91:0C:1D\r\n"
    "a=setup:active\r\n"
    "a=mid:2\r\n"
    "a=sctp-port:5000\r\n"
    "a=max-message-size:262144\r\n";

TEST(TransportSdpOfferTest, OffersWhatAReceiveOnlyViewerNeeds) {
  const SdpDocument offer = Parse(Offer());
  const std::vector<std::string>& session = offer.session_lines;
  EXPECT_NE(std::find(session.begin(), session.end(), "a=ice-lite"),
            session.end());
  EXPECT_EQ(offer.BundleMids(), (std::vector<std::string>{"0", "1", "2"}));
  // Three sections: video 0, audio 1 and data 2, each carrying the server's credentials and
  // fingerprint from Local().
  ASSERT_EQ(offer.media.size(), 3u);
  for (const SdpMediaSection& section : offer.media) {
    EXPECT_EQ(section.Attribute("setup"), "actpass") << section.Mid();
    EXPECT_EQ(section.Attribute("ice-ufrag"), "srvU") << section.Mid();
    EXPECT_EQ(section.Attribute("fingerprint"), "sha-256 AA:BB:CC");
    // The candidates once, in the section that carries the bundle.
    EXPECT_EQ(Lines(section, "a=candidate:").size(),
              section.Mid() == "0" ? Local().candidates.size() : 0u);
  }
  const SdpMediaSection& video = offer.media[0];
  EXPECT_EQ(video.media, "video");
  EXPECT_EQ(video.Direction(), SdpDirection::kSendOnly);
  EXPECT_TRUE(video.Attribute("rtcp-mux"));
  EXPECT_EQ(video.formats, (std::vector<std::string>{"96", "97"}));
  EXPECT_EQ(video.Attribute("msid"), "stream_video video");
  EXPECT_EQ(Lines(video, "a=rtcp-fb:96 "),
            (std::vector<std::string>{"a=rtcp-fb:96 nack",
                                      "a=rtcp-fb:96 nack pli",
                                      "a=rtcp-fb:96 ccm fir"}));
  EXPECT_EQ(Lines(video, "a=fmtp:97 "),
            std::vector<std::string>{"a=fmtp:97 apt=96"});
  EXPECT_EQ(Lines(video, "a=ssrc-group:"),
            std::vector<std::string>{"a=ssrc-group:FID 1001 1002"});
  EXPECT_EQ(Lines(offer.media[1], "a=rtpmap:"),
            std::vector<std::string>{"a=rtpmap:111 opus/48000/2"});
  EXPECT_EQ(offer.media[2].protocol, "UDP/DTLS/SCTP");
  EXPECT_EQ(offer.media[2].Attribute("sctp-port"), "5000");

  // The unedited browser answer must be accepted; every refusal case below depends on this
  // baseline.
  EXPECT_EQ(WhyTransportCannotTakeAnswer(offer, Parse(kBrowserAnswer)),
            std::nullopt);
}

TEST(TransportSdpOfferTest, RefusesAnswersItCannotTake) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> edits;
    std::string reason;
  };
  // The rtcp-mux edit matches only the audio section, because in the video section rtcp-rsize
  // follows rtcp-mux. The setup edit changes every section's setup line, since Edit replaces every
  // occurrence. The mid 5 case also rewrites the bundle, so the bundle stays consistent and only
  // the section's identity is wrong.
  const Case cases[] = {
      {{{"a=group:BUNDLE 0 1 2\r\n", ""}}, "no BUNDLE group"},
      {{{"a=recvonly\r\na=rtcp-mux\r\na=rtpmap:111",
         "a=recvonly\r\na=rtpmap:111"}},
       "no rtcp-mux in section 1"},
      {{{"a=setup:active", "a=setup:actpass"}}, "a=setup:actpass in an answer"},
      {{{"a=msid-semantic: WMS", "a=ice-lite"}}, "the peer is ICE lite"},
      {{{"a=mid:1\r\na=recvonly", "a=mid:1\r\na=msid:- mic\r\na=sendrecv"}},
       "the peer sends media in section 1"},
      {{{"a=mid:1\r\n", "a=mid:5\r\n"}, {"BUNDLE 0 1 2", "BUNDLE 0 5 2"}},
       "section 1 is not the offered one"},
      {{{"m=application", "m=text"}}, "section 2 is not the offered one"},
  };
  const SdpDocument offer = Parse(Offer());
  for (const Case& c : cases) {
    // An accepted answer yields "(takes it)", which contains none of the reasons, so the
    // expectation fails.
    const std::string reason =
        WhyTransportCannotTakeAnswer(offer, Parse(Edit(kBrowserAnswer, c.edits)))
            .value_or("(takes it)");
    EXPECT_NE(reason.find(c.reason), std::string::npos)
        << reason << " for " << c.edits.front().second;
  }
  // An answer to another offer, with fewer sections.
  const std::string two_sections(
      kBrowserAnswer,
      std::string_view(kBrowserAnswer).find("m=application"));
  // The text was cut at "m=application", which keeps the session and two sections, and the bundle
  // was narrowed to 0 1, so the section count is the only thing that differs.
  EXPECT_EQ(WhyTransportCannotTakeAnswer(
                offer, Parse(Edit(two_sections, {{"BUNDLE 0 1 2", "BUNDLE 0 1"}}))),
            "2 sections answer 3 offered ones");
}

}  // namespace
}  // namespace webrtc::internal
