#pragma once

#include <json/json.h>

#include <string>
#include <string_view>

// Parsing of what clients send to the JSON API, kept apart from the connections so that it can be
// tested and fuzzed on plain text.

// A request body as a route receives it: null when empty, the JSON value when the text is JSON,
// otherwise the text itself as a JSON string (SDP and candidate lines arrive that way). `errors`
// receives the parser's message when the text is not JSON.
Json::Value parseApiBody(std::string_view text, std::string& errors);

// One WebSocket text message: {"request": route path, "body": value}.
struct WebsocketRequest {
  Json::Value message;  // the parsed message; null when the text is not JSON
  bool valid = false;   // the text is JSON
  std::string route;    // "" when the message names no route
  Json::Value body;     // the "body" member, or "" when there is none
};

WebsocketRequest parseWebsocketMessage(std::string_view text);
