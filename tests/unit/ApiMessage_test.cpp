/*
 * Checks how API request bodies and WebSocket messages are parsed. An empty body is null, valid
 * JSON is parsed, and any other text comes back unchanged as a string with a non-empty error. A
 * WebSocket message yields its route from "request", with scalars turned into text, and a body
 * that defaults to empty text. A message that fails to parse as a whole is invalid, with no route
 * and a null message.
 */
#include "ApiMessage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Wraps parseApiBody so that tests can either ignore the error text or copy it out through
// errorsOut.
Json::Value body(const std::string& text, std::string* errorsOut = nullptr) {
  std::string errors;
  Json::Value value = parseApiBody(text, errors);
  if (errorsOut != nullptr) *errorsOut = errors;
  return value;
}

TEST(ApiBody, EmptyIsNull) {
  std::string errors;
  EXPECT_TRUE(body("", &errors).isNull());
  EXPECT_EQ(errors, "");
}

TEST(ApiBody, JsonIsParsed) {
  Json::Value expected;
  expected["type"] = "offer";
  expected["sdp"] = "v=0";
  EXPECT_EQ(body(R"({"type":"offer","sdp":"v=0"})"), expected);
  EXPECT_EQ(body("[1,2]").size(), 2u);
  EXPECT_EQ(body("\"text\""), Json::Value("text"));
}

TEST(ApiBody, TextThatIsNotJsonArrivesAsString) {
  // The cases are SDP lines, truncated JSON, a two-byte string holding a NUL, and 5000 opening
  // brackets with and without closing ones, all of which must round-trip as text.
  for (const std::string& text :
       {std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n"), std::string("{\"type\":"),
        std::string("a=candidate:1"), std::string("\x00\xff", 2), std::string(5000, '['),
        std::string(5000, '[') + std::string(5000, ']')}) {
    std::string errors;
    const Json::Value value = body(text, &errors);
    // ASSERT stops before asString runs on a value that is not a string; only the first 20
    // characters are shown, since some inputs are 10000 long.
    ASSERT_TRUE(value.isString()) << text.substr(0, 20);
    EXPECT_EQ(value.asString(), text);
    EXPECT_NE(errors, "");
  }
}

TEST(WebsocketMessage, NamesRouteAndBody) {
  const WebsocketRequest request =
      parseWebsocketMessage(R"({"request":"/api/call","body":{"type":"offer"}})");
  EXPECT_TRUE(request.valid);
  EXPECT_EQ(request.route, "/api/call");
  EXPECT_EQ(request.body["type"], Json::Value("offer"));
}

TEST(WebsocketMessage, MissingBodyIsEmptyText) {
  const WebsocketRequest request = parseWebsocketMessage(R"({"request":"/api/help"})");
  EXPECT_EQ(request.route, "/api/help");
  EXPECT_EQ(request.body, Json::Value(""));
  // The empty default body goes only into request.body, never into the message that is echoed
  // back.
  EXPECT_FALSE(request.message.isMember("body"));
}

TEST(WebsocketMessage, ScalarRequestsBecomeText) {
  EXPECT_EQ(parseWebsocketMessage(R"({"request":17})").route, "17");
  EXPECT_EQ(parseWebsocketMessage(R"({"request":true})").route, "true");
}

TEST(WebsocketMessage, UnusableMessagesNameNoRoute) {
  // Covered here are an empty string, non-JSON, a top-level array or string, an object without
  // "request", and a request that is null, an array or an object.
  for (const char* text :
       {"", "not json", "[\"/api/help\"]", "\"/api/help\"", "{}", R"({"request":null})",
        R"({"request":["/api/help"]})", R"({"request":{"a":1}})"}) {
    const WebsocketRequest request = parseWebsocketMessage(text);
    EXPECT_EQ(request.route, "") << text;
  }
  // Looking for the route adds nothing to the message that is echoed.
  EXPECT_EQ(parseWebsocketMessage("{}").message, Json::Value(Json::objectValue));
}

TEST(WebsocketMessage, TruncatedMessageIsNotActedOn) {
  const WebsocketRequest request = parseWebsocketMessage(R"({"request":"/api/help")");
  EXPECT_FALSE(request.valid);
  EXPECT_EQ(request.route, "");
  EXPECT_TRUE(request.message.isNull());
}

// The route is valid text, yet the nesting after it fails the whole parse, so no route is read
// from a partly parsed message.
TEST(WebsocketMessage, NestingBeyondReaderLimitIsRefused) {
  const std::string deep = R"({"request":"/api/help","body":)" + std::string(5000, '[');
  const WebsocketRequest request = parseWebsocketMessage(deep);
  EXPECT_FALSE(request.valid);
  EXPECT_EQ(request.route, "");
}

}  // namespace
