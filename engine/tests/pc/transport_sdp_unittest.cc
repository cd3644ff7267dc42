/*
 * Tests the answer side of the transport against recorded offers from Chromium, Firefox and a WHEP
 * player, most of them altered with Edit so that each case hits one rule. Each test parses an
 * offer and checks WhyTransportCannotAnswer and ReadTransportOffer. It then builds send tracks
 * with Tracks, as the peer connection would, passes the offer, Local() and the tracks to
 * BuildTransportAnswer, and parses the result back. ExpectSoundAnswer holds the checks every
 * answer must pass. The single tests add what belongs to one offer: exact lines, chosen formats,
 * DTLS roles, data channel parameters and candidate lines.
 */
#include "pc/transport_path/transport_sdp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

#include "pc/candidate_parser.h"
#include "pc/transport_sdp_offers.h"
#include "pc/transport_sdp_test_support.h"

namespace webrtc::internal {
namespace {

using testing::kChromiumViewerOffer;
using testing::kFirefoxOffer;
using testing::kWhepClientOffer;
using sdp_testing::Edit;
using sdp_testing::Lines;
using sdp_testing::Local;
using sdp_testing::Parse;

// What the peer connection gives the builder: the engine's codec choice for
// every section the peer receives on, and its RTX format when it asked for
// retransmissions.
std::vector<TransportSendTrack> Tracks(
    const SdpDocument& offer,
    const std::vector<SdpVideoFormat>& encoders) {
  std::vector<TransportSendTrack> tracks;
  // SSRCs are handed out from 1001 upward in section order: a track takes the next one and its RTX
  // stream the one after, so Chromium's video gets 1001 and 1002 and its audio gets 1003. Sections
  // with no chosen codec are skipped and use no SSRC; this covers the data channel section, and
  // the video section when encoders is empty.
  uint32_t ssrc = 1000;
  for (const SdpMediaSection& section : offer.media) {
    std::optional<NegotiatedCodec> codec;
    if (section.media == "video")
      codec = ChooseVideoSendCodec(section, encoders);
    if (section.media == "audio")
      codec = ChooseAudioCodec(section);
    if (!codec)
      continue;
    TransportSendTrack track;
    track.mid = section.Mid();
    track.codec = *codec;
    track.ssrc = ++ssrc;
    track.stream_id = "stream";
    track.track_id = section.media + "-track";
    // RTX is added only when the chosen codec asks for retransmission and an rtx format's apt
    // names the codec's payload type, for example rtx 97 with apt=96 for VP8 on 96.
    for (const SdpCodec& rtx : section.Codecs()) {
      auto apt = rtx.parameters.find("apt");
      if (codec->retransmission && rtx.name == "rtx" &&
          apt != rtx.parameters.end() &&
          apt->second == std::to_string(codec->payload_type)) {
        track.rtx_payload_type = rtx.payload_type;
        track.rtx_ssrc = ++ssrc;
      }
    }
    tracks.push_back(std::move(track));
  }
  return tracks;
}

// Reads the payload type at the start of an attribute value: "96 nack pli" gives 96, and "111
// opus/48000/2" gives 111.
int PayloadTypeOf(std::string_view value) {
  return std::stoi(std::string(value.substr(0, value.find(' '))));
}

// The properties every answer has, whatever it answers.
void ExpectSoundAnswer(const SdpDocument& offer,
                       const std::string& text,
                       const std::vector<TransportSendTrack>& tracks) {
  // Every line must end in CRLF, so each LF is checked for a CR before it. An ASSERT here leaves
  // only this helper, not the calling test.
  for (size_t at = text.find('\n'); at != std::string::npos;
       at = text.find('\n', at + 1)) {
    ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "bare LF at " << at;
  }
  const SdpDocument answer = Parse(text);
  const std::vector<std::string>& session = answer.session_lines;
  // The session id comes from Local(), here 4242.
  EXPECT_EQ(session.at(1), "o=- 4242 2 IN IP4 127.0.0.1");
  for (const char* line : {"a=ice-lite", "a=msid-semantic: WMS"}) {
    EXPECT_NE(std::find(session.begin(), session.end(), line), session.end())
        << line;
  }
  ASSERT_EQ(answer.media.size(), offer.media.size());
  const std::vector<std::string> offered_bundle = offer.BundleMids();
  // The expected bundle is the offered one, in the offer's order, minus the sections the answer
  // rejected with port 0. Mids are looked up in the offer, and answer sections line up with offer
  // sections by index, as checked above.
  std::vector<std::string> expected_bundle;
  for (const std::string& mid : offered_bundle) {
    if (answer.media[*offer.FindMid(mid)].port != 0)
      expected_bundle.push_back(mid);
  }
  EXPECT_EQ(answer.BundleMids(), expected_bundle);
  for (size_t i = 0; i < offer.media.size(); ++i) {
    const SdpMediaSection& asked = offer.media[i];
    const SdpMediaSection& section = answer.media[i];
    SCOPED_TRACE("section " + asked.Mid());
    EXPECT_EQ(section.media, asked.media);
    EXPECT_EQ(section.Mid(), asked.Mid());
    // Candidates appear only in the first section of that bundle; if the bundle is empty, no
    // section has them.
    EXPECT_EQ(Lines(section, "a=candidate:").empty(),
              expected_bundle.empty() || section.Mid() != expected_bundle[0]);
    // Rejected sections and the data channel section carry no RTP attributes, so the checks below
    // apply only to answered media sections.
    if (section.port == 0 || section.media == "application")
      continue;
    EXPECT_EQ(section.port, 9);
    for (const char* line :
         {"a=ice-ufrag:srvU", "a=ice-pwd:serverpassword0123456789",
          "a=fingerprint:sha-256 AA:BB:CC", "a=setup:passive", "a=rtcp-mux"}) {
      EXPECT_EQ(Lines(section, line).size(), 1u) << line;
    }
    // rtcp-rsize is answered only when it was offered.
    EXPECT_EQ(section.Attribute("rtcp-rsize").has_value(),
              asked.Attribute("rtcp-rsize").has_value());
    // Only offered formats, each named as the offer names it.
    const std::vector<SdpCodec> offered = asked.Codecs();
    for (const std::string& format : section.formats) {
      EXPECT_NE(std::find(asked.formats.begin(), asked.formats.end(), format),
                asked.formats.end())
          << format;
    }
    // Each answered codec must match the offered codec with the same payload type by name and
    // clock rate. Its feedback is limited to nack, nack pli and ccm fir, and only those the offer
    // listed for that codec.
    for (const SdpCodec& codec : section.Codecs()) {
      auto same =
          std::find_if(offered.begin(), offered.end(), [&](const SdpCodec& c) {
            return c.payload_type == codec.payload_type;
          });
      ASSERT_NE(same, offered.end()) << codec.payload_type;
      EXPECT_EQ(same->name + "/" + std::to_string(same->clock_rate),
                codec.name + "/" + std::to_string(codec.clock_rate));
      for (const std::string& feedback : codec.feedback) {
        EXPECT_TRUE(feedback == "nack" || feedback == "nack pli" ||
                    feedback == "ccm fir")
            << feedback;
        EXPECT_NE(
            std::find(same->feedback.begin(), same->feedback.end(), feedback),
            same->feedback.end())
            << feedback;
      }
    }
    // No rtpmap, fmtp or rtcp-fb line may name a payload type that is missing from the m-line.
    for (const char* name : {"rtpmap", "fmtp", "rtcp-fb"}) {
      for (std::string_view value : section.Attributes(name)) {
        EXPECT_NE(std::find(section.formats.begin(), section.formats.end(),
                            std::to_string(PayloadTypeOf(value))),
                  section.formats.end())
            << name << ":" << value;
      }
    }
    // A section sends exactly when the caller passed a track for its mid. Callers remove
    // beforehand any tracks that the answer should not send. A sending section must be sendonly
    // and carry msid and ssrc lines; any other section must be inactive with neither.
    const bool sends = std::any_of(
        tracks.begin(), tracks.end(),
        [&](const TransportSendTrack& t) { return t.mid == asked.Mid(); });
    EXPECT_EQ(section.Direction(),
              sends ? SdpDirection::kSendOnly : SdpDirection::kInactive);
    EXPECT_EQ(section.Attribute("msid").has_value(), sends);
    EXPECT_EQ(section.Attribute("ssrc").has_value(), sends);
  }
}

TEST(TransportSdpTest, AnswersBrowsersAndPlayers) {
  const std::vector<SdpVideoFormat> vp8 = {SdpVideoFormat("VP8")};
  const std::vector<SdpVideoFormat> h264 = {SdpVideoFormat(
      "H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}})};
  struct Case {
    const char* name;
    const char* offer;
    std::vector<SdpVideoFormat> encoders;
    std::string ice_ufrag;
    std::string fingerprint_start;
    std::optional<std::string> data_mid;
    size_t remote_max_message_size;
    std::vector<std::string> candidates;
    // "<mid> <answer's m-line formats>" of each sending section.
    std::vector<std::string> sends;
  };
  // Only the WHEP offer carries candidates of its own. It has no data channel section, and its
  // port 5000 and size 65536 are the values read when the data channel attributes are absent, as
  // ReadsRolesAndDataChannelParameters shows.
  const Case cases[] = {
      {"chromium",
       kChromiumViewerOffer,
       vp8,
       "Yq3n",
       "5E:91:0A",
       "2",
       262144,
       {},
       {"0 96 97", "1 111"}},
      {"firefox",
       kFirefoxOffer,
       vp8,
       "7f2c9a1e",
       "C8:2A:91",
       "2",
       1073741823,
       {},
       {"0 109", "1 120 124"}},
      {"whep",
       kWhepClientOffer,
       h264,
       "whepUfrag",
       "11:22:33",
       std::nullopt,
       65536,
       {"candidate:1 1 udp 2130706431 10.0.0.2 40000 typ host",
        "candidate:2 1 udp 2130706175 fd00::2 40002 typ host"},
       {"a 111", "v 96"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SdpDocument offer = Parse(c.offer);
    // Each recorded offer passes every rule, so each answer below is built on an accepted offer.
    EXPECT_EQ(WhyTransportCannotAnswer(offer), std::nullopt);
    const TransportOfferInfo info = ReadTransportOffer(offer);
    EXPECT_EQ(info.ice_ufrag, c.ice_ufrag);
    EXPECT_FALSE(info.ice_pwd.empty());
    EXPECT_EQ(info.fingerprint_algorithm, "sha-256");
    EXPECT_TRUE(info.fingerprint.starts_with(c.fingerprint_start))
        << info.fingerprint;
    // A sha-256 fingerprint is 32 bytes written as 32 hex pairs joined by 31 colons: 32 * 2 + 31 =
    // 95 characters.
    EXPECT_EQ(info.fingerprint.size(), 95u);
    // In each of these offers the peer leaves the server the DTLS server side, which the answer
    // states as setup:passive.
    EXPECT_FALSE(info.we_are_dtls_client);
    EXPECT_EQ(info.data_channel_mid, c.data_mid);
    EXPECT_EQ(info.remote_sctp_port, 5000);
    EXPECT_EQ(info.remote_max_message_size, c.remote_max_message_size);
    // The offer's own a=candidate lines, read back without the "a=" prefix.
    EXPECT_EQ(info.candidates, c.candidates);

    const std::vector<TransportSendTrack> tracks = Tracks(offer, c.encoders);
    const std::string text = BuildTransportAnswer(offer, Local(), tracks);
    ExpectSoundAnswer(offer, text, tracks);
    const SdpDocument answer = Parse(text);
    std::vector<std::string> sends;
    // Collects "<mid> <formats>" for each sending, unrejected section, in answer order, to compare
    // with the case's sends.
    for (const SdpMediaSection& section : answer.media) {
      if (section.Direction() != SdpDirection::kSendOnly || section.port == 0)
        continue;
      std::string formats = section.Mid();
      for (const std::string& format : section.formats)
        formats += " " + format;
      sends.push_back(formats);
    }
    EXPECT_EQ(sends, c.sends);
    const std::optional<size_t> data = answer.FindMid(c.data_mid.value_or(""));
    EXPECT_EQ(data.has_value(), c.data_mid.has_value());
    if (data) {
      const SdpMediaSection& section = answer.media[*data];
      EXPECT_EQ(section.port, 9);
      EXPECT_EQ(section.protocol, "UDP/DTLS/SCTP");
      EXPECT_EQ(section.formats,
                std::vector<std::string>{"webrtc-datachannel"});
      EXPECT_EQ(section.Attribute("sctp-port"), "5000");
      // The answer states the server's own 262144 whatever max-message-size the offer gave,
      // Firefox's 1073741823 included.
      EXPECT_EQ(section.Attribute("max-message-size"), "262144");
      EXPECT_EQ(section.Attribute("setup"), "passive");
      EXPECT_EQ(section.Attribute("fingerprint"), "sha-256 AA:BB:CC");
    }
  }
}

// The video section to Chromium names VP8 with its retransmission format and
// the feedback the send streams answer; audio gets none of Opus's feedback
// (transport-cc is not ours).
TEST(TransportSdpTest, SendingSectionsCarryCodecRtxFeedbackAndSsrcs) {
  const SdpDocument offer = Parse(kChromiumViewerOffer);
  const std::vector<TransportSendTrack> tracks =
      Tracks(offer, {SdpVideoFormat("VP8")});
  const SdpDocument answer =
      Parse(BuildTransportAnswer(offer, Local(), tracks));
  const SdpMediaSection& video = answer.media[0];
  EXPECT_EQ(Lines(video, "a=rtpmap:"),
            (std::vector<std::string>{"a=rtpmap:96 VP8/90000",
                                      "a=rtpmap:97 rtx/90000"}));
  EXPECT_EQ(
      Lines(video, "a=rtcp-fb:"),
      (std::vector<std::string>{"a=rtcp-fb:96 nack", "a=rtcp-fb:96 nack pli",
                                "a=rtcp-fb:96 ccm fir"}));
  EXPECT_EQ(Lines(video, "a=fmtp:"),
            std::vector<std::string>{"a=fmtp:97 apt=96"});
  // The audio track takes SSRC 1003, so only 1001 and its RTX SSRC 1002 appear here: first the FID
  // group, then cname and msid lines for each SSRC.
  EXPECT_EQ(Lines(video, "a=msid:"),
            std::vector<std::string>{"a=msid:stream video-track"});
  EXPECT_EQ(Lines(video, "a=ssrc"),
            (std::vector<std::string>{"a=ssrc-group:FID 1001 1002",
                                      "a=ssrc:1001 cname:servercname",
                                      "a=ssrc:1001 msid:stream video-track",
                                      "a=ssrc:1002 cname:servercname",
                                      "a=ssrc:1002 msid:stream video-track"}));
  // The answer's video section has no header extension lines.
  EXPECT_TRUE(Lines(video, "a=extmap").empty());
  const SdpMediaSection& audio = answer.media[1];
  EXPECT_EQ(audio.formats, std::vector<std::string>{"111"});
  EXPECT_EQ(Lines(audio, "a=rtpmap:"),
            std::vector<std::string>{"a=rtpmap:111 opus/48000/2"});
  EXPECT_EQ(Lines(audio, "a=fmtp:"),
            std::vector<std::string>{"a=fmtp:111 minptime=10;useinbandfec=1"});
  EXPECT_TRUE(Lines(audio, "a=rtcp-fb:").empty());
}

// The whole answer to a WHEP player that only asks for audio: the transport
// answers its video section inactive, and its candidates lead the bundle.
TEST(TransportSdpTest, AnswerToAnAudioOnlyViewerOfAWhepPlayer) {
  const SdpDocument offer = Parse(kWhepClientOffer);
  // With no encoders no video codec is chosen, so Tracks returns only the audio track, with SSRC
  // 1001; clearing stream_id makes the msid lines read "-".
  std::vector<TransportSendTrack> tracks = Tracks(offer, {});
  ASSERT_EQ(tracks.size(), 1u);
  tracks[0].stream_id.clear();
  // The audio section leads the bundle "a v", so it carries the three candidates. The IPv4 address
  // gets foundation 1 on both ports and the IPv6 address gets foundation 2, and each later
  // candidate's priority is 256 lower. The video section keeps the offer's H264 format 96 and its
  // fmtp line, but has no msid or ssrc lines.
  EXPECT_EQ(BuildTransportAnswer(offer, Local(), tracks),
            "v=0\r\n"
            "o=- 4242 2 IN IP4 127.0.0.1\r\n"
            "s=-\r\n"
            "t=0 0\r\n"
            "a=group:BUNDLE a v\r\n"
            "a=ice-lite\r\n"
            "a=msid-semantic: WMS\r\n"
            "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
            "c=IN IP4 0.0.0.0\r\n"
            "a=ice-ufrag:srvU\r\n"
            "a=ice-pwd:serverpassword0123456789\r\n"
            "a=fingerprint:sha-256 AA:BB:CC\r\n"
            "a=setup:passive\r\n"
            "a=rtcp:9 IN IP4 0.0.0.0\r\n"
            "a=mid:a\r\n"
            "a=sendonly\r\n"
            "a=msid:- audio-track\r\n"
            "a=rtcp-mux\r\n"
            "a=rtpmap:111 opus/48000/2\r\n"
            "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
            "a=ssrc:1001 cname:servercname\r\n"
            "a=ssrc:1001 msid:- audio-track\r\n"
            "a=candidate:1 1 udp 2130706431 10.0.0.1 50000 typ host\r\n"
            "a=candidate:2 1 udp 2130706175 fd00::1 50000 typ host\r\n"
            "a=candidate:1 1 udp 2130705919 10.0.0.1 50001 typ host\r\n"
            "a=end-of-candidates\r\n"
            "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
            "c=IN IP4 0.0.0.0\r\n"
            "a=ice-ufrag:srvU\r\n"
            "a=ice-pwd:serverpassword0123456789\r\n"
            "a=fingerprint:sha-256 AA:BB:CC\r\n"
            "a=setup:passive\r\n"
            "a=rtcp:9 IN IP4 0.0.0.0\r\n"
            "a=mid:v\r\n"
            "a=inactive\r\n"
            "a=rtcp-mux\r\n"
            "a=rtpmap:96 H264/90000\r\n"
            "a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=1;"
            "profile-level-id=42e01f\r\n");
}

TEST(TransportSdpTest, RefusesOffersItCannotServe) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> edits;
    std::string reason;
  };
  // Putting the video section on port 0 rejects the first bundled mid. The ZZ fingerprint is not
  // hex, so it counts as missing. Port 70000 is above the 65535 a port can hold. The sendonly case
  // adds an a=ssrc line after the ulpfec rtpmap, so the peer announces a stream. The second data
  // section gets mid 3 and is bundled.
  const Case cases[] = {
      {{{"a=group:BUNDLE 0 1 2\r\n", ""}}, "no BUNDLE group"},
      {{{"a=group:BUNDLE 0 1 2", "a=group:BUNDLE 0 1"}},
       "section 2 is not bundled"},
      {{{"a=group:BUNDLE 0 1 2", "a=group:BUNDLE 7 0 1 2"}},
       "first BUNDLE mid 7"},
      {{{"m=video 9", "m=video 0"}}, "first BUNDLE mid 0"},
      {{{"a=mid:1", "a=mid:0"}}, "mid 0 appears twice"},
      {{{"a=rtcp-mux\r\na=rtcp-rsize\r\na=rtpmap:111", "a=rtpmap:111"}},
       "no rtcp-mux in section 1"},
      {{{"a=ice-ufrag:Yq3n\r\n", ""}}, "no ICE credentials"},
      {{{"a=ice-pwd:d5K0rjbnXQp6N2Eeq1Yh7t4S\r\n", ""}}, "no ICE credentials"},
      {{{"a=fingerprint:sha-256 5E:91", "a=fingerprint-x:sha-256 5E:91"}},
       "no DTLS fingerprint"},
      {{{"a=fingerprint:sha-256 5E:91", "a=fingerprint:sha-256 ZZ:91"}},
       "no DTLS fingerprint"},
      {{{"a=setup:actpass", "a=setup:holdconn"}}, "a=setup:holdconn"},
      {{{"a=setup:actpass\r\n", ""}}, "no a=setup"},
      {{{"m=audio 9 UDP/TLS/RTP/SAVPF", "m=audio 9 RTP/AVPF"}},
       "protocol RTP/AVPF in section 1"},
      {{{"UDP/DTLS/SCTP", "TCP/DTLS/SCTP"}}, "protocol TCP/DTLS/SCTP"},
      {{{"a=sctp-port:5000", "a=sctp-port:70000"}}, "no valid SCTP port"},
      {{{"a=max-message-size:262144", "a=max-message-size:-1"}},
       "invalid max-message-size"},
      // The transport only sends: a track of the peer's goes elsewhere.
      {{{"a=mid:1\r\n", "a=mid:1\r\na=msid:- {6c1b2a}\r\n"},
        {"a=recvonly\r\na=rtcp-mux\r\na=rtcp-rsize\r\na=rtpmap:111",
         "a=sendrecv\r\na=rtcp-mux\r\na=rtcp-rsize\r\na=rtpmap:111"}},
       "the peer sends media in section 1"},
      {{{"a=recvonly\r\na=rtcp-mux\r\na=rtcp-rsize\r\na=rtpmap:96",
         "a=sendonly\r\na=rtcp-mux\r\na=rtcp-rsize\r\na=rtpmap:96"},
        {"a=rtpmap:36 ulpfec/90000\r\n",
         "a=rtpmap:36 ulpfec/90000\r\na=ssrc:11 cname:x\r\n"}},
       "the peer sends media in section 0"},
      {{{"m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n",
         "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:3\r\n"
         "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"},
        {"a=group:BUNDLE 0 1 2", "a=group:BUNDLE 0 1 2 3"}},
       "more than one data channel section"},
      {{{"a=msid-semantic: WMS", "a=ice-lite"}}, "the peer is ICE lite"},
  };
  for (const Case& c : cases) {
    const SdpDocument offer = Parse(Edit(kChromiumViewerOffer, c.edits));
    // An answered offer yields "(answers)", which contains none of the reasons, so the expectation
    // fails.
    const std::string reason =
        WhyTransportCannotAnswer(offer).value_or("(answers)");
    EXPECT_NE(reason.find(c.reason), std::string::npos)
        << reason << " for " << c.edits.front().first;
  }
}

// Offers off the usual path that the transport still answers, and what it
// answers for their first two sections.
TEST(TransportSdpTest, AnswersUnusualOffersSoundly) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;
    // "<port> <direction>" of the video and the audio section.
    std::string video;
    std::string audio;
  };
  // An offered sendrecv, or no direction line at all, reads as the peer receiving, so the section
  // is answered sendonly. Inactive and sendonly sections are answered inactive. A bundle-only
  // audio section keeps port 9 although its offer has port 0, while a rejected section outside the
  // bundle is answered with port 0. The inserted text section takes mid 2 and the data section
  // moves to mid 3.
  const Case cases[] = {
      {"sendrecv without a track of the peer's",
       {{"a=recvonly", "a=sendrecv"}},
       "9 sendonly",
       "9 sendonly"},
      {"no direction line at all",
       {{"a=recvonly\r\n", ""}},
       "9 sendonly",
       "9 sendonly"},
      {"inactive and sendonly without a track",
       {{"a=recvonly\r\na=rtcp-mux\r\na=rtcp-rsize\r\na=rtpmap:96",
         "a=inactive\r\na=rtcp-mux\r\na=rtcp-rsize\r\na=rtpmap:96"},
        {"a=recvonly\r\na=rtcp-mux\r\na=rtcp-rsize\r\na=rtpmap:111",
         "a=sendonly\r\na=rtcp-mux\r\na=rtcp-rsize\r\na=rtpmap:111"}},
       "9 inactive",
       "9 inactive"},
      {"a rejected audio section outside the bundle",
       {{"m=audio 9", "m=audio 0"},
        {"a=group:BUNDLE 0 1 2", "a=group:BUNDLE 0 2"}},
       "9 sendonly",
       "0 sendrecv"},
      {"a bundle-only audio section",
       {{"m=audio 9", "m=audio 0"},
        {"a=mid:1\r\n", "a=mid:1\r\na=bundle-only\r\n"}},
       "9 sendonly",
       "9 sendonly"},
      {"session-level credentials, fingerprint and setup",
       {{"a=ice-ufrag:Yq3n\r\n", ""},
        {"a=ice-pwd:d5K0rjbnXQp6N2Eeq1Yh7t4S\r\n", ""},
        {"a=setup:actpass\r\n", ""},
        {"a=fingerprint:sha-256 ", "a=x-fp:"},
        {"a=extmap-allow-mixed\r\n",
         "a=ice-ufrag:Yq3n\r\na=ice-pwd:d5K0rjbnXQp6N2Eeq1Yh7t4S\r\n"
         "a=setup:actpass\r\na=fingerprint:sha-256 5E:91:0A\r\n"}},
       "9 sendonly",
       "9 sendonly"},
      {"a kind the transport does not know, bundled",
       {{"m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
         "m=text 9 UDP/TLS/RTP/SAVPF 98\r\na=rtpmap:98 t140/1000\r\n"
         "a=mid:2\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel"},
        {"a=mid:2\r\na=sctp-port", "a=mid:3\r\na=sctp-port"},
        {"a=group:BUNDLE 0 1 2", "a=group:BUNDLE 0 1 2 3"}},
       "9 sendonly",
       "9 sendonly"},
      {"the bundle led by the audio section",
       {{"a=group:BUNDLE 0 1 2", "a=group:BUNDLE 1 0 2"}},
       "9 sendonly",
       "9 sendonly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SdpDocument offer = Parse(Edit(kChromiumViewerOffer, c.edits));
    EXPECT_EQ(WhyTransportCannotAnswer(offer), std::nullopt);
    std::vector<TransportSendTrack> tracks =
        Tracks(offer, {SdpVideoFormat("VP8")});
    const std::string text = BuildTransportAnswer(offer, Local(), tracks);
    // Sections the peer does not receive on are inactive whatever the caller
    // asked for.
    std::erase_if(tracks, [&offer](const TransportSendTrack& track) {
      // Drops the tracks whose offered section is rejected, inactive or sendonly, so
      // ExpectSoundAnswer expects no sending there.
      const SdpMediaSection& section = offer.media[*offer.FindMid(track.mid)];
      return section.IsRejected() ||
             section.Direction() == SdpDirection::kInactive ||
             section.Direction() == SdpDirection::kSendOnly;
    });
    ExpectSoundAnswer(offer, text, tracks);
    const SdpDocument answer = Parse(text);
    auto describe = [](const SdpMediaSection& section) {
      return std::to_string(section.port) + " " +
             SdpDirectionToString(section.Direction());
    };
    EXPECT_EQ(describe(answer.media[0]), c.video);
    EXPECT_EQ(describe(answer.media[1]), c.audio);
    // Only the case with the inserted text section has four sections: the text section is
    // rejected, and the data section after it is answered on port 9.
    if (offer.media.size() == 4) {
      EXPECT_EQ(answer.media[2].port, 0);
      EXPECT_EQ(answer.media[2].Mid(), "2");
      EXPECT_EQ(answer.media[3].port, 9);
    }
  }
}

// What the caller asks for beyond the offer stays out of the answer: a track
// whose codec the section does not offer (the section goes inactive), an RTX
// format that is not one, feedback the peer did not offer.
TEST(TransportSdpTest, LeavesOutWhatTheOfferDoesNotAllow) {
  const SdpDocument offer = Parse(kWhepClientOffer);
  std::vector<TransportSendTrack> tracks = Tracks(offer, {});
  // Payload type 100 is not in the audio section's offer, so the audio track cannot send and its
  // section is answered inactive.
  tracks[0].codec.payload_type = 100;
  TransportSendTrack video;
  video.mid = "v";
  // This offer lists VP8 as payload type 97, next to H264 on 96.
  video.codec = *ChooseVideoSendCodec(offer.media[1], {SdpVideoFormat("VP8")});
  video.ssrc = 7;
  video.codec.feedback = {"nack", "nack pli", "ccm fir", "goog-remb"};
  video.rtx_payload_type = 96;  // H264, not an RTX format
  video.rtx_ssrc = 8;
  tracks.push_back(video);
  EXPECT_FALSE(TransportSendsOn(offer.media[0], tracks[0]));
  EXPECT_TRUE(TransportSendsOn(offer.media[1], video));
  EXPECT_FALSE(TransportSendsOn(offer.media[0], video));  // another mid
  const std::string text = BuildTransportAnswer(offer, Local(), tracks);
  // Only the video track is passed as sending, since the audio section must come out inactive.
  ExpectSoundAnswer(offer, text, {video});
  const SdpDocument answer = Parse(text);
  // Only 97 is listed: 96 was named as RTX but is H264, so no RTX format and no FID group are
  // added. Of the four feedback types, only nack pli remains, because it is the only one the offer
  // lists for 97.
  EXPECT_EQ(answer.media[1].formats, std::vector<std::string>{"97"});
  EXPECT_TRUE(Lines(answer.media[1], "a=ssrc-group").empty());
  EXPECT_EQ(Lines(answer.media[1], "a=rtcp-fb:"),
            std::vector<std::string>{"a=rtcp-fb:97 nack pli"});
}

// A section without a track names one offered format, one that carries
// media: a repair format leading the list is passed over.
TEST(TransportSdpTest, InactiveSectionNamesAnOfferedMediaFormat) {
  struct Case {
    std::string formats;
    std::string codec_lines;
    std::string answer_formats;
    std::vector<std::string> rtpmaps;
  };
  // First case: rtx 97 leads the list but is a repair format, so the media format 96 is named.
  // Second case: rtx is the only format and is named anyway. Third case: the formats are static 0
  // and 8, the first is taken, and no rtpmap is written.
  const Case cases[] = {
      {"97 96",
       "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n"
       "a=rtpmap:96 VP8/90000\r\n",
       "96",
       {"a=rtpmap:96 VP8/90000"}},
      {"97",
       "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n",
       "97",
       {"a=rtpmap:97 rtx/90000"}},
      {"0 8", "", "0", {}},  // static payload types need no rtpmap
  };
  for (const Case& c : cases) {
    const SdpDocument offer = Parse(Edit(
        kWhepClientOffer,
        {{"m=video 40000 UDP/TLS/RTP/SAVPF 96 97",
          "m=video 40000 UDP/TLS/RTP/SAVPF " + c.formats},
         {"a=rtpmap:96 H264/90000\r\n"
          "a=fmtp:96 "
          "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id="
          "42e01f\r\n"
          "a=rtcp-fb:96 nack\r\n"
          "a=rtcp-fb:96 nack pli\r\n"
          "a=rtpmap:97 VP8/90000\r\n"
          "a=rtcp-fb:97 nack pli\r\n",
          c.codec_lines}}));
    // With no tracks, every media section is answered inactive.
    const std::string text = BuildTransportAnswer(offer, Local(), {});
    ExpectSoundAnswer(offer, text, {});
    const SdpDocument answer = Parse(text);
    EXPECT_EQ(answer.media[1].formats,
              std::vector<std::string>{c.answer_formats});
    EXPECT_EQ(Lines(answer.media[1], "a=rtpmap:"), c.rtpmaps);
  }
}

TEST(TransportSdpTest, ReadsRolesAndDataChannelParameters) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> edits;
    bool we_are_dtls_client;
    uint16_t sctp_port;
    size_t max_message_size;
  };
  // When the peer takes active, the server is the DTLS server and answers passive; when the peer
  // takes passive, the server is the client and answers active. Without sctp-port and
  // max-message-size, the values read are 5000 and 65536. A max-message-size of 0 reads as the
  // largest size_t. The older DTLS/SCTP form gives the peer's port as the m-line format, here
  // 5002.
  const Case cases[] = {
      {{{"a=setup:actpass", "a=setup:active"}}, false, 5000, 262144},
      {{{"a=setup:actpass", "a=setup:passive"}}, true, 5000, 262144},
      {{{"a=sctp-port:5000\r\na=max-message-size:262144\r\n", ""}},
       false,
       5000,
       65536},
      {{{"a=sctp-port:5000", "a=sctp-port:5001"},
        {"a=max-message-size:262144", "a=max-message-size:0"}},
       false,
       5001,
       std::numeric_limits<size_t>::max()},
      {{{"UDP/DTLS/SCTP webrtc-datachannel", "DTLS/SCTP 5002"},
        {"a=sctp-port:5000", "a=sctpmap:5002 webrtc-datachannel 1024"}},
       false,
       5002,
       262144},
  };
  for (const Case& c : cases) {
    const SdpDocument offer = Parse(Edit(kChromiumViewerOffer, c.edits));
    SCOPED_TRACE(c.edits.front().second);
    ASSERT_EQ(WhyTransportCannotAnswer(offer), std::nullopt);
    const TransportOfferInfo info = ReadTransportOffer(offer);
    EXPECT_EQ(info.we_are_dtls_client, c.we_are_dtls_client);
    EXPECT_EQ(info.remote_sctp_port, c.sctp_port);
    EXPECT_EQ(info.remote_max_message_size, c.max_message_size);
    const SdpDocument answer = Parse(BuildTransportAnswer(offer, Local(), {}));
    for (const SdpMediaSection& section : answer.media) {
      EXPECT_EQ(section.Attribute("setup"),
                c.we_are_dtls_client ? "active" : "passive");
    }
    // The answer keeps the offer's form of the data channel section.
    const SdpMediaSection& data = answer.media[2];
    if (offer.media[2].protocol == "DTLS/SCTP") {
      EXPECT_EQ(data.protocol, "DTLS/SCTP");
      EXPECT_EQ(data.formats, std::vector<std::string>{"5000"});
      // Even in the older form, the answer names the server's own port 5000 rather than the peer's
      // 5002.
      EXPECT_EQ(data.Attribute("sctpmap"), "5000 webrtc-datachannel 1024");
    } else {
      EXPECT_EQ(data.protocol, "UDP/DTLS/SCTP");
      EXPECT_EQ(data.Attribute("sctp-port"), "5000");
    }
  }
}

// Behind a NAT the sockets also have the addresses a STUN server saw: they
// follow the host candidates, with their own foundation and a lower type
// preference, and name the socket they stand for.
TEST(TransportSdpTest, ServerReflexiveCandidatesFollowTheHostOnes) {
  TransportLocalParameters local = Local();
  // Each pair is the address the STUN server saw, followed by the local socket it maps to.
  local.reflexive_candidates = {{{"203.0.113.7", 40000}, {"10.0.0.1", 50000}},
                                {{"203.0.113.7", 40001}, {"10.0.0.1", 50001}}};
  // The host candidates keep foundations 1 and 2, and the reflexive ones share foundation 3.
  // Within a type, priorities fall by 256 per candidate: 2130706431, 2130706175 and 2130705919 for
  // host, then 1694498047 and 1694497791 for srflx.
  const std::vector<std::string> expected = {
      "candidate:1 1 udp 2130706431 10.0.0.1 50000 typ host",
      "candidate:2 1 udp 2130706175 fd00::1 50000 typ host",
      "candidate:1 1 udp 2130705919 10.0.0.1 50001 typ host",
      "candidate:3 1 udp 1694498047 203.0.113.7 40000 typ srflx "
      "raddr 10.0.0.1 rport 50000",
      "candidate:3 1 udp 1694497791 203.0.113.7 40001 typ srflx "
      "raddr 10.0.0.1 rport 50001"};
  EXPECT_EQ(TransportCandidateLines(local), expected);

  // The answer carries the same lines, before its end of candidates.
  const SdpDocument answer = Parse(BuildTransportAnswer(
      Parse(kChromiumViewerOffer), local,
      Tracks(Parse(kChromiumViewerOffer), {SdpVideoFormat("VP8")})));
  ASSERT_FALSE(answer.media.empty());
  std::vector<std::string> written;
  // substr(2) drops the "a=" so the lines compare with the output of TransportCandidateLines.
  for (const std::string& line : Lines(answer.media[0], "a=candidate:"))
    written.push_back(line.substr(2));
  EXPECT_EQ(written, expected);
  const std::vector<std::string>& lines = answer.media[0].lines;
  // a=end-of-candidates must directly follow the last reflexive line, so the reflexive candidates
  // are written in the same block as the host ones.
  const auto last_candidate = std::find(lines.begin(), lines.end(),
                                        "a=" + expected.back());
  ASSERT_NE(last_candidate, lines.end());
  EXPECT_EQ(*std::next(last_candidate), "a=end-of-candidates");

  // What a peer reads back from them.
  std::string error;
  const std::optional<cricket::Candidate> parsed =
      ParseCandidate(expected[3], &error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->type, "srflx");
  EXPECT_EQ(parsed->address, "203.0.113.7");
  EXPECT_EQ(parsed->port, 40000);
  EXPECT_EQ(parsed->related_address, "10.0.0.1");
  EXPECT_EQ(parsed->related_port, 50000);
  // The top byte is the type preference: 1694498047 >> 24 is 100, against 126 for the first host
  // line's 2130706431.
  EXPECT_EQ(parsed->priority >> 24, 100u);
}

}  // namespace
}  // namespace webrtc::internal
