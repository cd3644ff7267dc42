/*
 * Tests the SDP parser, whose parse returns either a SessionDescription or a ParseError.
 * Session-level lines fill the session fields, and each m= line opens a media section that also
 * keeps its own raw lines. Codec name, clock rate and channels come from rtpmap, from a static
 * payload type, or from a default chosen by codec name. Media lines that cannot be received are
 * listed and skipped instead of failing the parse.
 */
#include "sdp/SdpParser.h"

#include <gtest/gtest.h>

namespace streamkit::sdp {
namespace {

// Records a test failure with the parser's message and returns a static empty session. Callers can
// then keep reading fields without a second check.
const SessionDescription& ok(const std::variant<SessionDescription, ParseError>& result) {
  if (const auto* error = std::get_if<ParseError>(&result)) ADD_FAILURE() << error->message;
  static const SessionDescription empty;
  const auto* session = std::get_if<SessionDescription>(&result);
  return session != nullptr ? *session : empty;
}

TEST(SdpParserTest, RtpUrlDescriptionWithoutClockRate) {
  // The rtpmap has no clock rate, so H264 gets 90000 and one channel, and its name is upper-cased.
  // savedLines holds the section exactly as given, here the whole text.
  const char* text = "m=video 5004 RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 h264\r\n";
  const auto result = parse(text);
  const auto& session = ok(result);
  ASSERT_EQ(session.media.size(), 1u);
  const auto& media = session.media[0];
  EXPECT_EQ(media.medium, "video");
  EXPECT_EQ(media.port, 5004u);
  EXPECT_EQ(media.protocol, "RTP");
  EXPECT_EQ(media.payloadType, 96u);
  EXPECT_EQ(media.codecName, "H264");
  EXPECT_EQ(media.clockRate, 90000u);
  EXPECT_EQ(media.channels, 1u);
  EXPECT_EQ(media.connectionAddress, "127.0.0.1");
  EXPECT_EQ(media.savedLines, text);
}

TEST(SdpParserTest, CameraDescriptionWithTwoMediaSectionsKeepsEachSectionsRawLines) {
  const std::string video =
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
      "a=fmtp:96 packetization-mode=1;Profile-Level-Id=42e01f; "
      "sprop-parameter-sets=Z0LgH9oBQBbpUgAAAwACAAADAGQeMGVA,aM4yyA==\r\n"
      "a=control:stream=0\r\nb=AS:2000\r\na=x-dimensions:2560,1440\r\na=framerate:25\r\n";
  const std::string audio =
      "m=audio 0 RTP/AVP 97\na=rtpmap:97 opus/48000/2\na=control:stream=1\na=rtcp-mux\n";
  // The session lines use CRLF and the audio section bare LF. Each section's savedLines keeps its
  // own line ends.
  const std::string text =
      "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=Camera\r\ni=Front door\r\nc=IN IP4 0.0.0.0\r\n"
      "t=0 0\r\na=control:*\r\na=range:npt=0-12.5\r\n" +
      video + audio;
  const auto result = parse(text);
  const auto& session = ok(result);
  EXPECT_EQ(session.name, "Camera");
  EXPECT_EQ(session.info, "Front door");
  EXPECT_EQ(session.control, "*");
  EXPECT_EQ(session.rangeStart, 0.0);
  EXPECT_EQ(session.rangeEnd, 12.5);
  EXPECT_EQ(session.connectionAddress, "0.0.0.0");
  ASSERT_EQ(session.media.size(), 2u);
  const auto& v = session.media[0];
  EXPECT_EQ(v.savedLines, video);
  EXPECT_EQ(v.control, "stream=0");
  EXPECT_EQ(v.bandwidthKbps, 2000u);
  EXPECT_EQ(v.width, 2560u);
  EXPECT_EQ(v.height, 1440u);
  EXPECT_EQ(v.frameRate, 25.0);
  // fmtp is split at ';' with spaces trimmed, and a value holding a comma is kept whole.
  EXPECT_EQ(v.fmtp.at("packetization-mode"), "1");
  EXPECT_EQ(v.fmtp.at("profile-level-id"), "42e01f");  // keys lower-cased, values kept
  EXPECT_EQ(v.fmtp.at("sprop-parameter-sets"), "Z0LgH9oBQBbpUgAAAwACAAADAGQeMGVA,aM4yyA==");
  const auto& a = session.media[1];
  EXPECT_EQ(a.savedLines, audio);
  EXPECT_EQ(a.codecName, "OPUS");
  EXPECT_EQ(a.clockRate, 48000u);
  EXPECT_EQ(a.channels, 2u);
  EXPECT_TRUE(a.rtcpMux);
}

TEST(SdpParserTest, StaticPayloadTypesAndClockGuesses) {
  struct Case {
    const char* text;
    const char* codec;
    unsigned rate;
    unsigned channels;
  };
  // Static types 0, 8, 10, 26 and 14 name codecs without any rtpmap, and an rtpmap overrides them.
  // L16 is 44100 Hz, but has two channels only as static type 10. T140 and SPEEX get 1000 and 8000
  // Hz from their names.
  const Case cases[] = {
      {"m=audio 0 RTP/AVP 0\r\n", "PCMU", 8000, 1},
      {"m=audio 0 RTP/AVP 8\r\n", "PCMA", 8000, 1},
      {"m=audio 0 RTP/AVP 10\r\n", "L16", 44100, 2},
      {"m=video 0 RTP/AVP 26\r\n", "JPEG", 90000, 1},
      {"m=audio 0 RTP/AVP 14\r\n", "MPA", 90000, 1},
      {"m=audio 0 RTP/AVP 0\r\na=rtpmap:0 G722/16000\r\n", "G722", 16000, 1},  // rtpmap overrides
      {"m=audio 0 RTP/AVP 97\r\na=rtpmap:97 L16\r\n", "L16", 44100, 1},
      {"m=text 0 RTP/AVP 98\r\na=rtpmap:98 t140\r\n", "T140", 1000, 1},
      {"m=audio 0 RTP/AVP 99\r\na=rtpmap:99 speex\r\n", "SPEEX", 8000, 1},
      {"m=application 0 RTP/AVP 107\r\na=rtpmap:107 vnd.onvif.metadata/90000\r\n",
       "VND.ONVIF.METADATA", 90000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = parse(c.text);
    const auto& session = ok(result);
    ASSERT_EQ(session.media.size(), 1u);
    EXPECT_EQ(session.media[0].codecName, c.codec);
    EXPECT_EQ(session.media[0].clockRate, c.rate);
    EXPECT_EQ(session.media[0].channels, c.channels);
  }
}

TEST(SdpParserTest, RejectedTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The message quotes everything from the bad line to the end of the text. A dynamic type with no
  // rtpmap of its own fails the whole parse, even when an rtpmap for another type is present.
  const Case cases[] = {
      {"", "Invalid SDP line: "},
      {"hello", "Invalid SDP line: hello"},
      {"v=0\r\nX=1\r\nm=video 0 RTP/AVP 96\r\n",
       "Invalid SDP line: X=1\r\nm=video 0 RTP/AVP 96\r\n"},
      {"v=0\r\n=x\r\n", "Invalid SDP line: =x\r\n"},
      {"m=video 0 RTP/AVP 96\r\n", "Unknown codec name for RTP payload type 96"},
      {"m=video 0 RTP/AVP 96\r\na=rtpmap:97 H264/90000\r\n",
       "Unknown codec name for RTP payload type 96"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = parse(c.text);
    const auto* error = std::get_if<ParseError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, c.error);
  }
}

TEST(SdpParserTest, UnreceivableMediaLinesAreSkippedNotFatal) {
  // Skipped here are a section with no format, TCP/RTP/AVP and payload type 128. They are listed
  // without their line ends. RTP/AVPF is read as RTP, and RAW/RAW/UDP with static type 33 becomes
  // protocol UDP carrying MP2T.
  const auto result = parse(
      "s=x\r\nm=video 5004 RTP/AVP \r\na=rtpmap:96 H264\r\n"
      "m=video 0 TCP/RTP/AVP 96\r\n"
      "m=audio 0 RTP/AVP 128\r\n"
      "m=audio 0 RTP/AVPF 111\r\na=rtpmap:111 opus/48000/2\r\n"
      "m=video 0 RAW/RAW/UDP 33\r\n");
  const auto& session = ok(result);
  EXPECT_EQ(session.badMediaLines,
            (std::vector<std::string>{"m=video 5004 RTP/AVP ", "m=video 0 TCP/RTP/AVP 96",
                                      "m=audio 0 RTP/AVP 128"}));
  ASSERT_EQ(session.media.size(), 2u);
  EXPECT_EQ(session.media[0].codecName, "OPUS");
  EXPECT_EQ(session.media[1].protocol, "UDP");
  EXPECT_EQ(session.media[1].codecName, "MP2T");
}

TEST(SdpParserTest, TextWithoutMediaIsAnEmptySession) {
  // With no m= line the result is a session with no media, not an error.
  const auto result = parse("v=0\r\ns=-\r\n");
  EXPECT_TRUE(ok(result).media.empty());
}

TEST(SdpParserTest, MulticastSourceFilterAndClockRange) {
  // The c= line gives the TTL after '/', and the last address of source-filter becomes the source.
  // The clock range start is kept as text. The media port drops its "/2" count, and the section's
  // own IPv6 c= line overrides the session address.
  const auto result = parse(
      "c=IN IP4 232.1.2.3/16\r\na=source-filter: incl IN IP4 232.1.2.3 "
      "10.1.1.1\r\na=range:clock=20240101T000000Z-\r\n"
      "m=video 5000/2 RTP/AVP 96\r\nc=IN IP6 ff15::1\r\na=rtpmap:96 VP9/90000\r\n");
  const auto& session = ok(result);
  EXPECT_EQ(session.connectionAddress, "232.1.2.3");
  EXPECT_EQ(session.connectionTtl, 16u);
  EXPECT_EQ(session.sourceFilter, "10.1.1.1");
  EXPECT_EQ(session.absStart, "20240101T000000Z");
  ASSERT_EQ(session.media.size(), 1u);
  EXPECT_EQ(session.media[0].port, 5000u);
  EXPECT_EQ(session.media[0].connectionAddress, "ff15::1");
}

}  // namespace
}  // namespace streamkit::sdp
