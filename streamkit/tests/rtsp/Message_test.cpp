/*
 * Tests the RTSP message reader. It parses one message from the front of a text into a Message and
 * reports kDone with the bytes consumed, kNeedMore for an incomplete text, or kMalformed with an
 * error. Header lookup ignores case, continuation lines fold into the header above them, and
 * limits cap the head size and header count. Text written by serializeMessage must parse back to
 * the same headers and body.
 */
#include "rtsp/Message.h"

#include <gtest/gtest.h>

namespace streamkit::rtsp {
namespace {

TEST(RtspMessageTest, ParsesResponsesRequestsAndBodies) {
  struct Case {
    const char* name;
    std::string text;
    bool isResponse;
    int status;
    std::string reason;
    std::string method;
    size_t headerCount;
    std::string body;
  };
  // The cases cover bare LF line ends, a missing reason phrase and an HTTP status line parsed like
  // an RTSP one. Content-Length decides the body, and a folded line counts as a single header.
  const Case cases[] = {
      {"ok", "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n", true, 200, "OK", "", 1, ""},
      {"bare LF", "RTSP/1.0 404 Not Found\nCSeq: 3\n\n", true, 404, "Not Found", "", 1, ""},
      {"no reason", "RTSP/1.0 200\r\n\r\n", true, 200, "", "", 0, ""},
      {"body", "RTSP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nv=0\r\n", true, 200, "OK", "", 1,
       "v=0\r\n"},
      {"http", "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n", true, 200,
       "OK", "", 1, ""},
      {"request", "OPTIONS rtsp://h/a RTSP/1.0\r\nCSeq: 7\r\n\r\n", false, 0, "", "OPTIONS", 1, ""},
      {"folded", "RTSP/1.0 200 OK\r\nPublic: A,\r\n B\r\n\r\n", true, 200, "OK", "", 1, ""},
  };
  for (const auto& c : cases) {
    Message message;
    const ParseResult result = parseMessage(c.text, message);
    ASSERT_EQ(result.status, ParseStatus::kDone) << c.name << ": " << result.error;
    // consumed must cover the whole text, including the 5 body bytes when Content-Length is given.
    EXPECT_EQ(result.consumed, c.text.size()) << c.name;
    EXPECT_EQ(message.isResponse, c.isResponse) << c.name;
    EXPECT_EQ(message.statusCode, c.status) << c.name;
    EXPECT_EQ(message.reason, c.reason) << c.name;
    EXPECT_EQ(message.method, c.method) << c.name;
    EXPECT_EQ(message.headers.size(), c.headerCount) << c.name;
    EXPECT_EQ(message.body, c.body) << c.name;
  }
}

TEST(RtspMessageTest, LooksUpHeadersWithoutCaseAndFoldsContinuations) {
  Message message;
  const std::string text =
      "RTSP/1.0 200 OK\r\ncseq: 9\r\nPublic: DESCRIBE,\r\n\tPLAY\r\nWWW-Authenticate: Basic\r\n"
      "www-authenticate: Digest realm=\"r\"\r\n\r\n";
  ASSERT_EQ(parseMessage(text, message).status, ParseStatus::kDone);
  EXPECT_EQ(message.header("CSeq").value_or(""), "9");
  // The tab-led continuation line joins its header with one space, so "DESCRIBE,\r\n\tPLAY"
  // becomes "DESCRIBE, PLAY".
  EXPECT_EQ(message.header("PUBLIC").value_or(""), "DESCRIBE, PLAY");
  // Two headers whose names differ only in case are both kept, not merged.
  EXPECT_EQ(message.allHeaders("WWW-Authenticate").size(), 2u);
  EXPECT_FALSE(message.header("Session"));
}

TEST(RtspMessageTest, TellsNeedMoreFromMalformed) {
  const std::string complete = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 4\r\n\r\nabcd";
  // Every cut of the complete message, even one inside the 4-byte body, must give kNeedMore and
  // never kMalformed.
  for (size_t cut = 0; cut < complete.size(); ++cut) {
    Message message;
    EXPECT_EQ(parseMessage(std::string_view(complete).substr(0, cut), message).status,
              ParseStatus::kNeedMore)
        << cut;
  }
  struct Case {
    const char* name;
    std::string text;
  };
  // Each text is complete up to its blank line, so these failures cannot be mistaken for a need
  // for more data.
  const Case bad[] = {
      {"status not a number", "RTSP/1.0 2x0 OK\r\n\r\n"},
      {"status of 4 digits", "RTSP/1.0 2000 OK\r\n\r\n"},
      {"header without colon", "RTSP/1.0 200 OK\r\nCSeq 2\r\n\r\n"},
      {"negative length", "RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n"},
      {"huge length", "RTSP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\n"},
      {"garbage", "\x01\x02\x03 hello\r\n\r\n"},
      {"continuation first", "RTSP/1.0 200 OK\r\n folded\r\n\r\n"},
  };
  for (const auto& c : bad) {
    Message message;
    EXPECT_EQ(parseMessage(c.text, message).status, ParseStatus::kMalformed) << c.name;
  }
}

TEST(RtspMessageTest, CapsHeadSizeAndHeaderCount) {
  Message message;
  // A head of kMaxHead value bytes with no line end must be refused at once instead of waiting for
  // more input.
  std::string endless = "RTSP/1.0 200 OK\r\nX: " + std::string(kMaxHead, 'a');
  EXPECT_EQ(parseMessage(endless, message).status, ParseStatus::kMalformed);
  std::string many = "RTSP/1.0 200 OK\r\n";
  // The loop writes kMaxHeaderCount + 1 headers, one past the cap.
  for (size_t i = 0; i <= kMaxHeaderCount; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
  EXPECT_EQ(parseMessage(many + "\r\n", message).status, ParseStatus::kMalformed);
}

TEST(RtspMessageTest, ReadsPipelinedMessagesOneAtATime) {
  const std::string text = "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\nRTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n";
  Message message;
  const ParseResult first = parseMessage(text, message);
  ASSERT_EQ(first.status, ParseStatus::kDone);
  EXPECT_EQ(message.header("CSeq").value_or(""), "2");
  // The second parse starts at first.consumed, so each call takes exactly one message. Reusing
  // message must show the second CSeq.
  ASSERT_EQ(parseMessage(std::string_view(text).substr(first.consumed), message).status,
            ParseStatus::kDone);
  EXPECT_EQ(message.header("CSeq").value_or(""), "3");
}

TEST(RtspMessageTest, SerialisesToTextThatParsesAgain) {
  Message message;
  ASSERT_EQ(
      parseMessage("RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 3\r\n\r\nabc", message).status,
      ParseStatus::kDone);
  Message again;
  // The serialized text parses back to the same headers and the same 3-byte body.
  ASSERT_EQ(parseMessage(serializeMessage(message), again).status, ParseStatus::kDone);
  EXPECT_EQ(again.headers, message.headers);
  EXPECT_EQ(again.body, "abc");
}

}  // namespace
}  // namespace streamkit::rtsp
