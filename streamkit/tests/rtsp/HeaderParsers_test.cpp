// Transport, Session, RTP-Info and Range: each table serves the parse and the format test.
#include <gtest/gtest.h>

#include "rtsp/RangeHeader.h"
#include "rtsp/RtpInfoHeader.h"
#include "rtsp/SessionHeader.h"
#include "rtsp/TransportHeader.h"

namespace streamkit::rtsp {
namespace {

// A case holds the header text and the full TransportHeader it must produce. EXPECT_EQ compares
// whole values, so any field that the text does not set has to stay at its default.
TEST(TransportHeaderTest, ParsesServerAnswers) {
  struct Case {
    const char* text;
    TransportHeader expected;
  };
  // Starts from a default-constructed TransportHeader and applies one edit. Each case then lists
  // only the fields its text sets.
  auto make = [](auto edit) {
    TransportHeader t;
    edit(t);
    return t;
  };
  const Case cases[] = {
      {"RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971;ssrc=1A2B3C4D;mode=\"PLAY\"",
       make([](TransportHeader& t) {
         t.clientPort = NumberPair{5000, 5001};
         t.serverPort = NumberPair{6970, 6971};
         // ssrc is read as hexadecimal, so the text 1A2B3C4D becomes 0x1A2B3C4D.
         t.ssrc = 0x1A2B3C4D;
         t.mode = "PLAY";
       })},
      {"RTP/AVP/TCP;unicast;interleaved=2-3", make([](TransportHeader& t) {
         t.lowerTransport = "TCP";
         t.interleaved = NumberPair{2, 3};
       })},
      {"RTP/AVP;multicast;destination=224.3.0.0;ttl=1;port=5000-5001;mode=\"PLAY\"",
       make([](TransportHeader& t) {
         t.multicast = true;
         t.destination = "224.3.0.0";
         t.ttl = 1;
         t.port = NumberPair{5000, 5001};
         t.mode = "PLAY";
       })},
      {"RTP/AVP/UDP;unicast;source=10.0.0.1;server_port=7000;client_port=6000-6001,RTP/AVP/"
       "TCP;interleaved=0-1",
       make([](TransportHeader& t) {
         // Only the first comma-separated transport fills the result, and the TCP alternative
         // after the comma leaves no trace. A server_port with one number leaves the second half
         // of its pair empty.
         t.lowerTransport = "UDP";
         t.source = "10.0.0.1";
         t.serverPort = NumberPair{7000, std::nullopt};
         t.clientPort = NumberPair{6000, 6001};
       })},
  };
  for (const auto& c : cases) {
    const auto parsed = parseTransportHeader(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
    // The round trip compares optionals, so a formatted text that failed to parse would also fail
    // this check.
    EXPECT_EQ(parseTransportHeader(formatTransportHeader(*parsed)), parsed) << c.text;
  }
  EXPECT_TRUE(parseTransportHeader("RTP/AVP/TCP;interleaved=0-1")->usesTcp());
}

TEST(TransportHeaderTest, RejectsBadNumbersAndProtocols) {
  // Each text breaks one rule. The list covers an empty or incomplete protocol, ports above 65535,
  // interleaved channels above 255 and a non-numeric ttl. It also covers an ssrc of nine hex
  // digits, which does not fit 32 bits, a negative port and an empty value.
  for (const char* text :
       {"", "RTP", "/AVP;unicast", "RTP/AVP/;unicast", "RTP/AVP;client_port=70000-70001",
        "RTP/AVP;interleaved=256-257", "RTP/AVP;ttl=x", "RTP/AVP;ssrc=123456789",
        "RTP/AVP;client_port=-5", "RTP/AVP;server_port="}) {
    EXPECT_FALSE(parseTransportHeader(text)) << text;
  }
}

TEST(SessionHeaderTest, ReadsIdAndTimeout) {
  struct Case {
    const char* text;
    std::optional<SessionHeader> expected;
  };
  // Spaces around the id and around '=' or ';' are dropped, and unknown parameters are passed
  // over. A non-numeric timeout keeps the id with no timeout. An empty id or an id holding a space
  // rejects the whole header.
  const Case cases[] = {
      {"47112344", SessionHeader{"47112344", std::nullopt}},
      {" Dg1ND8FqvFyUlk_.+$ ;timeout=60", SessionHeader{"Dg1ND8FqvFyUlk_.+$", 60u}},
      {"abc; timeout = 30 ; other=1", SessionHeader{"abc", 30u}},
      {"abc;timeout=soon", SessionHeader{"abc", std::nullopt}},
      {"", std::nullopt},
      {";timeout=60", std::nullopt},
      {"a b", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseSessionHeader(c.text), c.expected) << c.text;
    // The format round trip runs only for texts that parsed.
    if (c.expected) {
      EXPECT_EQ(parseSessionHeader(formatSessionHeader(*c.expected)), c.expected) << c.text;
    }
  }
  // An id of kMaxSessionId + 1 characters is rejected.
  EXPECT_FALSE(parseSessionHeader(std::string(kMaxSessionId + 1, 'a')));
}

TEST(RtpInfoHeaderTest, ReadsEntriesWhoseUrlsHoldCommasAndSemicolonFields) {
  // The second URL holds a comma and both URLs hold '=', so entries cannot be cut at every comma
  // or field separator. The first rtptime of 4000000000 still fits in an unsigned 32-bit value.
  const auto entries = parseRtpInfoHeader(
      "url=rtsp://h/a/stream=0;seq=10;rtptime=4000000000, url=rtsp://h/a,b/stream=1;rtptime=7");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0], (RtpInfoEntry{"rtsp://h/a/stream=0", 10, 4000000000u}));
  // seq is absent from the second entry, so it stays empty instead of taking a default.
  EXPECT_EQ((*entries)[1], (RtpInfoEntry{"rtsp://h/a,b/stream=1", std::nullopt, 7u}));
  EXPECT_EQ(parseRtpInfoHeader(formatRtpInfoHeader(*entries)), entries);

  // A text with no entry, an entry with no url, a seq above 65535 or a negative rtptime each makes
  // the whole header fail.
  for (const char* text : {"", "seq=1", "url=x;seq=70000", "url=x;rtptime=-1"}) {
    EXPECT_FALSE(parseRtpInfoHeader(text)) << text;
  }
}

TEST(RangeHeaderTest, ReadsNptClockAndSmpteRanges) {
  struct Case {
    const char* text;
    std::string unit;
    std::optional<double> start;
    std::optional<double> end;
  };
  // npt=now- reads as a start of 0. Hours, minutes and seconds add up: 1:02:03.5 is 3600 + 120 +
  // 3.5 = 3723.5. A ;time= parameter does not change the seconds. Clock and smpte ranges parse
  // with no seconds but must still survive the round trip.
  const Case cases[] = {
      {"npt=0.000-", "npt", 0.0, std::nullopt},
      {"npt=12.5-20", "npt", 12.5, 20.0},
      {"npt=now-", "npt", 0.0, std::nullopt},
      {"npt=-30", "npt", std::nullopt, 30.0},
      {"npt=1:02:03.5-", "npt", 3723.5, std::nullopt},
      {"npt=10-;time=19970123T143720Z", "npt", 10.0, std::nullopt},
      {"clock=20240101T000000Z-", "clock", std::nullopt, std::nullopt},
      {"clock=19961108T142300.25Z-19961108T143520Z", "clock", std::nullopt, std::nullopt},
      {"smpte=10:07:00-10:07:33:05.01", "smpte", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto range = parseRangeHeader(c.text);
    ASSERT_TRUE(range) << c.text;
    EXPECT_EQ(range->unit, c.unit) << c.text;
    EXPECT_EQ(range->startSeconds, c.start) << c.text;
    EXPECT_EQ(range->endSeconds, c.end) << c.text;
    EXPECT_EQ(parseRangeHeader(formatRangeHeader(*range)), range) << c.text;
  }
  // Rejected here are a unit with no '=', a range with neither end, non-numeric times, minute 60,
  // a clock time too short, the bytes unit and exponent notation.
  for (const char* text :
       {"", "npt", "npt=-", "npt=abc-", "npt=1:60:00-", "clock=2024-", "bytes=0-10", "npt=1e5-"}) {
    EXPECT_FALSE(parseRangeHeader(text)) << text;
  }
}

TEST(RangeHeaderTest, FormatsPlayRanges) {
  // A negative end means an open range, and times are written with three decimals.
  EXPECT_EQ(formatNptRange(0.0, -1.0), "npt=0.000-");
  EXPECT_EQ(formatNptRange(12.5, -1.0), "npt=12.500-");
  EXPECT_EQ(formatNptRange(1.0, 2.25), "npt=1.000-2.250");
  // An empty end likewise leaves a clock range open.
  EXPECT_EQ(formatClockRange("20240101T000000Z", ""), "clock=20240101T000000Z-");
}

}  // namespace
}  // namespace streamkit::rtsp
