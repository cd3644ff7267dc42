/*
 * Checks how codecs are chosen from a remote SDP media section. ChooseVideoSendCodec returns the
 * first offered payload type whose format a factory's formats support, and it matches H264 on
 * profile-level-id and packetization-mode. It turns retransmission on only when the entry asks for
 * NACK and an RTX entry points back at it. When an encoded stream is known and the factory passes
 * encoded data through, the choice follows that stream. RtpCaps and PayloaderDescription render
 * the result. ChooseAudioCodec takes only Opus at 48 kHz, ChooseVideoReceiveCodecs lists the
 * decodable entries, and OfferedVideoCodec builds our own offer's entry.
 */
#include "pc/codec_selection.h"

#include <gtest/gtest.h>

namespace webrtc::internal {
namespace {

// The format list is taken from the rtpmap lines in order. For "a=rtpmap:96 VP8/90000" the first
// space is at 11, so substr(9, 2) gives "96". Other lines are kept but add no format.
SdpMediaSection VideoSection(const std::vector<std::string>& codec_lines) {
  SdpMediaSection section;
  section.media = "video";
  section.port = 9;
  section.protocol = "UDP/TLS/RTP/SAVPF";
  for (const std::string& line : codec_lines) {
    if (line.starts_with("a=rtpmap:")) {
      section.formats.push_back(line.substr(9, line.find(' ') - 9));
    }
    section.lines.push_back(line);
  }
  return section;
}

// Offer order matters because the first match wins: VP8 96, VP9 98, then H264 102 (42001f, mode
// 1), 106 (42e01f, mode 0), 108 (42e01f, mode 1), and AV1 45 last.
const std::vector<std::string> kChromeLikeVideo = {
    "a=rtpmap:96 VP8/90000",
    "a=rtcp-fb:96 nack pli",
    "a=rtpmap:98 VP9/90000",
    "a=fmtp:98 profile-id=0",
    "a=rtpmap:102 H264/90000",
    "a=fmtp:102 "
    "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f",
    "a=rtpmap:106 H264/90000",
    "a=fmtp:106 "
    "level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f",
    "a=rtpmap:108 H264/90000",
    "a=fmtp:108 "
    "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
    "a=rtpmap:45 AV1/90000",
};

TEST(CodecSelectionTest, RetransmissionOnlyWhenRtxAndNackWereOffered) {
  const std::vector<SdpVideoFormat> vp8 = {SdpVideoFormat("VP8")};
  struct Case {
    std::vector<std::string> lines;
    bool retransmission;
  } cases[] = {
      {{"a=rtpmap:96 VP8/90000", "a=rtcp-fb:96 nack", "a=rtpmap:97 rtx/90000",
        "a=fmtp:97 apt=96"},
       true},
      {{"a=rtpmap:96 VP8/90000", "a=rtcp-fb:96 nack"}, false},  // no RTX
      {{"a=rtpmap:96 VP8/90000", "a=rtcp-fb:96 nack", "a=rtpmap:97 rtx/90000",
        "a=fmtp:97 apt=98"},
       false},  // RTX for another format
      {{"a=rtpmap:96 VP8/90000", "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96"},
       false},  // no NACKs asked for
  };
  for (const Case& c : cases) {
    // A VP8-only factory always finds entry 96, so only the retransmission flag varies across the
    // cases.
    const auto codec = ChooseVideoSendCodec(VideoSection(c.lines), vp8);
    ASSERT_TRUE(codec);
    EXPECT_EQ(codec->retransmission, c.retransmission) << c.lines.size();
  }
}

TEST(CodecSelectionTest, FirstOfferedCodecTheFactorySupports) {
  const SdpMediaSection offer = VideoSection(kChromeLikeVideo);
  struct Case {
    std::vector<SdpVideoFormat> supported;
    std::string name;
    int payload_type;
  };
  // VP8 plus VP9 gives VP8, the first offered. H264 42e01f with mode 1 skips 102 (other profile)
  // and 106 (mode 0) to land on 108. A parameterless H264 takes 102, the first H264 entry with
  // mode 1.
  const Case cases[] = {
      {{SdpVideoFormat("VP8"), SdpVideoFormat("VP9")}, "VP8", 96},
      {{SdpVideoFormat("VP9", {{"profile-id", "0"}})}, "VP9", 98},
      {{SdpVideoFormat("H264", {{"profile-level-id", "42e01f"},
                                {"packetization-mode", "1"}})},
       "H264",
       108},  // 42001f is baseline, not constrained baseline
      {{SdpVideoFormat("H264", {{"profile-level-id", "42e01f"},
                                {"packetization-mode", "0"}})},
       "H264",
       106},
      // An encoder that passes encoded H264 through: the first entry with
      // packetization-mode=1.
      {{SdpVideoFormat("H264")}, "H264", 102},
  };
  for (const Case& c : cases) {
    std::optional<NegotiatedCodec> codec =
        ChooseVideoSendCodec(offer, c.supported);
    ASSERT_TRUE(codec) << c.name;
    EXPECT_EQ(codec->name, c.name);
    EXPECT_EQ(codec->payload_type, c.payload_type) << c.name;
  }
  // No offered entry is H265, so the result is empty rather than some other codec.
  EXPECT_FALSE(ChooseVideoSendCodec(offer, {SdpVideoFormat("H265")}));
}

TEST(CodecSelectionTest, CapsCarryOfferedPayloadTypeAndParameters) {
  const SdpMediaSection offer = VideoSection(kChromeLikeVideo);
  std::optional<NegotiatedCodec> codec = ChooseVideoSendCodec(
      offer, {SdpVideoFormat("H264", {{"profile-level-id", "42e01f"},
                                      {"packetization-mode", "1"}})});
  ASSERT_TRUE(codec);
  // The offered payload type 108 flows into both the caps and the payloader's pt, and fmtp values
  // appear typed, as in "(string)42e01f".
  const std::string caps = RtpCaps(*codec);
  EXPECT_NE(caps.find("encoding-name=H264"), std::string::npos);
  EXPECT_NE(caps.find("payload=108"), std::string::npos);
  EXPECT_NE(caps.find("profile-level-id=(string)42e01f"), std::string::npos);
  EXPECT_NE(PayloaderDescription(*codec).find("pt=108"), std::string::npos);
  // VideoFormat carries the offered fmtp parameters, so packetization-mode survives as "1".
  EXPECT_EQ(codec->VideoFormat().parameters.at("packetization-mode"), "1");
}

TEST(CodecSelectionTest, OpusOnlyAt48kHz) {
  SdpMediaSection audio;
  audio.media = "audio";
  // PCMU and G722 at 8000 Hz are passed over for Opus at 48000 with 2 channels. Once only PCMU is
  // left, nothing is chosen, even though format 0 is still listed.
  audio.formats = {"0", "9", "111"};
  audio.lines = {"a=rtpmap:0 PCMU/8000", "a=rtpmap:9 G722/8000",
                 "a=rtpmap:111 opus/48000/2"};
  std::optional<NegotiatedCodec> codec = ChooseAudioCodec(audio);
  ASSERT_TRUE(codec);
  EXPECT_EQ(codec->payload_type, 111);
  EXPECT_EQ(codec->channels, 2);
  audio.lines = {"a=rtpmap:0 PCMU/8000"};
  EXPECT_FALSE(ChooseAudioCodec(audio));
}

TEST(CodecSelectionTest, ReceiveCodecsAreTheDecodableOnes) {
  const SdpMediaSection offer = VideoSection(kChromeLikeVideo);
  // VP8 and H264 decoders cover 96, 102, 106 and 108, while VP9 and AV1 drop out. Offer order is
  // kept, so index 1 is 102.
  const auto codecs = ChooseVideoReceiveCodecs(
      offer, {SdpVideoFormat("VP8"), SdpVideoFormat("H264")});
  ASSERT_EQ(codecs.size(), 4u);
  EXPECT_EQ(codecs[0].name, "VP8");
  EXPECT_EQ(codecs[1].payload_type, 102);
}

}  // namespace
}  // namespace webrtc::internal

namespace webrtc::internal {
namespace {

// A pass-through factory forwards what its source made: once the stream is
// known, the answer names its codec and, for H264, its profile and level.
TEST(CodecSelectionTest, ForwardedStreamChoosesItsOwnCodecAndProfile) {
  // Adds an H264 entry with profile-level-id 64001f at 112 and H265 at 49 to the Chrome-like
  // offer.
  std::vector<std::string> lines = kChromeLikeVideo;
  lines.insert(lines.end(),
               {"a=rtpmap:112 H264/90000",
                "a=fmtp:112 "
                "level-asymmetry-allowed=1;packetization-mode=1;profile-level-"
                "id=64001f",
                "a=rtpmap:49 H265/90000"});
  const SdpMediaSection offer = VideoSection(lines);
  const std::vector<SdpVideoFormat> pass_through = {SdpVideoFormat("H264"),
                                                    SdpVideoFormat("H265")};
  struct Case {
    const char* what;
    std::optional<EncodedStreamInfo> stream;
    int payload_type;
    std::string profile_level_id;
  };
  // The stream's profile must match an offered entry except for the level byte, and the answer
  // carries the stream's own level. For example, 640028 picks 112 (offered 64001f) and keeps
  // 640028, and 42e01e picks 108. An unoffered profile, or none yet, falls back to 102 with its
  // offered 42001f. H265 picks 49 with no profile parameter.
  const Case cases[] = {
      {"unknown stream: first packetization-mode=1 entry", std::nullopt, 102,
       "42001f"},
      {"high profile level 4", EncodedStreamInfo{"H264", "640028"}, 112,
       "640028"},
      {"constrained baseline", EncodedStreamInfo{"H264", "42e01e"}, 108,
       "42e01e"},
      {"profile not offered", EncodedStreamInfo{"H264", "4d0029"}, 102,
       "42001f"},
      {"no SPS profile yet", EncodedStreamInfo{"H264", std::nullopt}, 102,
       "42001f"},
      {"H265 stream", EncodedStreamInfo{"H265", std::nullopt}, 49, ""},
  };
  for (const Case& c : cases) {
    std::optional<NegotiatedCodec> codec =
        ChooseVideoSendCodec(offer, pass_through, c.stream);
    ASSERT_TRUE(codec) << c.what;
    EXPECT_EQ(codec->payload_type, c.payload_type) << c.what;
    auto profile = codec->parameters.find("profile-level-id");
    // A missing profile-level-id is compared as "", which is what the H265 case expects.
    EXPECT_EQ(profile == codec->parameters.end() ? "" : profile->second,
              c.profile_level_id)
        << c.what;
  }
  // An H.265 stream to a peer that offers no H.265 gets nothing rather than
  // H.265 bytes labelled H.264.
  EXPECT_FALSE(ChooseVideoSendCodec(VideoSection(kChromeLikeVideo),
                                    pass_through,
                                    EncodedStreamInfo{"H265", std::nullopt}));
  // The stream only matters to a pass-through factory.
  std::optional<NegotiatedCodec> encoded = ChooseVideoSendCodec(
      offer, {SdpVideoFormat("VP8")}, EncodedStreamInfo{"H264", "640028"});
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->name, "VP8");

  // For our own offer the entry takes the stream's profile-level-id and sets packetization-mode to
  // 1. An H265 stream yields an H265 entry.
  std::optional<NegotiatedCodec> offered = OfferedVideoCodec(
      pass_through, EncodedStreamInfo{"H264", "640028"});
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->parameters.at("profile-level-id"), "640028");
  EXPECT_EQ(offered->parameters.at("packetization-mode"), "1");
  offered = OfferedVideoCodec(pass_through,
                              EncodedStreamInfo{"H265", std::nullopt});
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->name, "H265");
}

}  // namespace
}  // namespace webrtc::internal
