/*
 * Tests the SDP document model against a browser-shaped offer with bundled video, audio and data
 * sections. It checks reading: the bundle mids, section lookup by mid, codecs with their feedback
 * and fmtp parameters, directions and msid. It checks writing back with CRLF line ends even from
 * LF-only input, and refusing malformed text with an error. It also checks session descriptions
 * built on the parser: their accepted types, the id and version from the origin line, independent
 * clones, and ICE candidates placed in the section named by their mid.
 */
#include "pc/sdp_document.h"

#include <gtest/gtest.h>

#include "api/jsep.h"

namespace webrtc::internal {
namespace {

// The shape of a browser's offer: bundled video, audio and data.
constexpr char kOffer[] =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1 2\r\n"
    "a=msid-semantic: WMS\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:abcd\r\n"
    "a=ice-pwd:0123456789012345678901\r\n"
    "a=fingerprint:sha-256 00:11\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=recvonly\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "a=rtcp-fb:96 nack\r\n"
    "a=rtcp-fb:96 nack pli\r\n"
    "a=rtpmap:97 rtx/90000\r\n"
    "a=fmtp:97 apt=96\r\n"
    "a=rtpmap:102 H264/90000\r\n"
    "a=fmtp:102 "
    "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n"
    "a=rtpmap:103 rtx/90000\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=mid:1\r\n"
    "a=sendrecv\r\n"
    "a=msid:stream1 track1\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=mid:2\r\n"
    "a=sctp-port:5000\r\n";

TEST(SdpDocumentTest, ReadsSectionsCodecsDirectionsAndMsid) {
  std::string error;
  auto document = SdpDocument::Parse(kOffer, &error);
  ASSERT_TRUE(document) << error;
  ASSERT_EQ(document->media.size(), 3u);
  EXPECT_EQ(document->BundleMids(), (std::vector<std::string>{"0", "1", "2"}));
  // FindMid gives the section index, so mid "1", the audio section, is index 1.
  EXPECT_EQ(document->FindMid("1"), 1u);
  const SdpMediaSection& video = document->media[0];
  EXPECT_EQ(video.Direction(), SdpDirection::kRecvOnly);
  const auto codecs = video.Codecs();
  // One codec for each payload type of the video m= line (96, 97, 102, 103), in that order, so
  // index 2 is H264 from payload 102, whose fmtp line holds profile-level-id.
  ASSERT_EQ(codecs.size(), 4u);
  EXPECT_EQ(codecs[0].name, "VP8");
  EXPECT_EQ(codecs[0].feedback, (std::vector<std::string>{"nack", "nack pli"}));
  EXPECT_EQ(codecs[2].parameters.at("profile-level-id"), "42001f");
  // The video section has no a=msid line, so Msid() is empty; the audio one splits "stream1
  // track1" into its two parts.
  EXPECT_FALSE(video.Msid());
  ASSERT_TRUE(document->media[1].Msid());
  EXPECT_EQ(document->media[1].Msid()->first, "stream1");
  EXPECT_EQ(document->media[1].Msid()->second, "track1");
  // The application section keeps its format as text, with no rtpmap of its own.
  EXPECT_EQ(document->media[2].formats,
            (std::vector<std::string>{"webrtc-datachannel"}));
}

TEST(SdpDocumentTest, WritesWhatItReadWithCrlf) {
  std::string lf(kOffer);
  // Each erase drops the '\r' of one CRLF; the next find starts at the '\n' now at pos, so no pair
  // is skipped.
  for (size_t pos = 0; (pos = lf.find("\r\n", pos)) != std::string::npos;)
    lf.erase(pos, 1);
  auto document = SdpDocument::Parse(lf, nullptr);
  ASSERT_TRUE(document);
  // Matching kOffer byte for byte shows every line is kept in order and written with CRLF whatever
  // the input used.
  EXPECT_EQ(document->ToString(), kOffer);
}

TEST(SdpDocumentTest, RefusesWhatIsNotASessionDescription) {
  // Each entry breaks one rule: empty text, no fields, version other than 0, o= and s= swapped, a
  // short origin, no t= line, m= before t=, m= without formats, a non-numeric port, a non-numeric
  // RTP format, a bad rtpmap payload type, an rtpmap without clock rate, a short candidate, a
  // blank line, and an unknown line type.
  const char* bad[] = {
      "",
      "hello",
      "v=1\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n",
      "v=0\r\ns=-\r\no=- 1 1 IN IP4 0.0.0.0\r\nt=0 0\r\n",
      "v=0\r\no=- 1 1 IN IP4\r\ns=-\r\nt=0 0\r\n",
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\n",
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nm=video 9 RTP/AVP 96\r\nt=0 "
      "0\r\n",
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 RTP/AVP\r\n",
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video x RTP/AVP "
      "96\r\n",
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 RTP/AVP "
      "VP8\r\n",
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 RTP/AVP "
      "96\r\na=rtpmap:x VP8/90000\r\n",
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 RTP/AVP "
      "96\r\na=rtpmap:96 VP8\r\n",
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 RTP/AVP "
      "96\r\na=candidate:1 1 udp\r\n",
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n\r\nm=video 9 RTP/AVP "
      "96\r\n",
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nX=bad\r\n",
  };
  for (const char* text : bad) {
    std::string error;
    EXPECT_FALSE(SdpDocument::Parse(text, &error)) << text;
    // A refusal must also say why.
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(SdpDocumentTest, DescriptionTypesAndCandidates) {
  // An unknown type is refused even with valid text, and an offer is refused when its text does
  // not parse.
  EXPECT_EQ(CreateSessionDescription("bogus", kOffer, nullptr), nullptr);
  EXPECT_EQ(CreateSessionDescription("offer", "garbage", nullptr), nullptr);
  // Rollback is accepted with unparsable text, so its text is not read.
  std::unique_ptr<SessionDescriptionInterface> rollback(
      CreateSessionDescription("rollback", "garbage", nullptr));
  ASSERT_TRUE(rollback);
  EXPECT_EQ(rollback->type(), "rollback");

  std::unique_ptr<SessionDescriptionInterface> answer(
      CreateSessionDescription("answer", kOffer, nullptr));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type(), "answer");
  // Both come from the origin line: "4611731400430051336" is its session id and "2" its version.
  EXPECT_EQ(answer->session_id(), "4611731400430051336");
  EXPECT_EQ(answer->session_version(), "2");
  // The clone is taken before the candidate is added; comparing it with kOffer later shows adding
  // to the original leaves the clone unchanged.
  std::unique_ptr<SessionDescriptionInterface> before = answer->Clone();
  std::unique_ptr<IceCandidateInterface> candidate(CreateIceCandidate(
      "1", 0, "candidate:1 1 udp 5 127.0.0.1 4000 typ host", nullptr));
  ASSERT_TRUE(answer->AddCandidate(candidate.get()));
  std::string text;
  answer->ToString(&text);
  EXPECT_NE(text.find("a=mid:1\r\na=sendrecv"), std::string::npos);
  // The candidate for mid "1" goes after the last attribute of the audio section, just before the
  // next m= line.
  EXPECT_NE(text.find("a=fmtp:111 minptime=10;useinbandfec=1\r\n"
                      "a=candidate:1 1 udp 5 127.0.0.1 4000 typ host\r\n"
                      "m=application"),
            std::string::npos);
  std::string clone_text;
  before->ToString(&clone_text);
  EXPECT_EQ(clone_text, kOffer);
  std::unique_ptr<IceCandidateInterface> unknown(CreateIceCandidate(
      "9", 9, "candidate:1 1 udp 5 127.0.0.1 4000 typ host", nullptr));
  // No section has mid "9", so the candidate is refused.
  EXPECT_FALSE(answer->AddCandidate(unknown.get()));
}

}  // namespace
}  // namespace webrtc::internal
