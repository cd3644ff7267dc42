#pragma once

#include <json/json.h>

#include <optional>
#include <string>
#include <string_view>

struct mg_request_info;

// The value of a query parameter (first occurrence, form-decoded), or "" when absent.
std::string getParam(const char* queryString, const char* name);

// A JSON value as the library's stream output writes it, for log lines.
std::string jsonToString(const Json::Value& value);

// A log threshold given as text: a decimal integer from verbose (0) to none (4), nothing else.
std::optional<int> parseLogLevel(std::string_view text);

// The log threshold after applying "level"; a text that parseLogLevel refuses changes nothing.
int applyLogLevel(const std::string& level);

// The server address that the client reached, from its "Host" header without the port;
// "127.0.0.1" when the header is missing or is not a plain host name or address.
std::string serverAddressReachedBy(const struct mg_request_info* req);
