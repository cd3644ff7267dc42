/*
 * Helpers for the HTTP API routes: reading a query parameter, printing JSON, checking and applying
 * the WebRTC debug log level, and finding the host name a client used to reach the server. The
 * functions share no state; only applyLogLevel changes a process-wide setting, through
 * rtc::LogMessage.
 */
#include "ApiRoutes.h"

#include <CivetServer.h>
#include <strings.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <sstream>

#include "CommandLine.h"
#include "rtc_base/logging.h"

// A null query string gives an empty value; otherwise the first occurrence of name (index 0) is
// read.
std::string getParam(const char* queryString, const char* name) {
  std::string value;
  if (queryString != nullptr) {
    CivetServer::getParam(queryString, std::strlen(queryString), name, value, 0);
  }
  return value;
}

std::string jsonToString(const Json::Value& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Accepts an optional "+" followed by decimal digits only, within LS_VERBOSE to LS_NONE. "+2"
// gives 2, while "", "2x" or an out-of-range number give nullopt.
std::optional<int> parseLogLevel(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  int level = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      level < rtc::LS_VERBOSE || level > rtc::LS_NONE) {
    return std::nullopt;
  }
  return level;
}

int applyLogLevel(const std::string& level) {
  if (const std::optional<int> parsed = parseLogLevel(level)) {
    rtc::LogMessage::LogToDebug(*parsed);
  }
  // Returns the level now in effect, so an invalid request returns the unchanged current level.
  return rtc::LogMessage::GetLogToDebug();
}

std::string serverAddressReachedBy(const struct mg_request_info* req) {
  std::string host;
  for (int i = 0; i < req->num_headers; ++i) {
    const auto& header = req->http_headers[i];
    if (header.name != nullptr && header.value != nullptr && strcasecmp(header.name, "Host") == 0) {
      host = header.value;
      break;
    }
  }
  // "[::1]:8000" keeps "[::1]" and an unclosed "[" leaves an empty host; otherwise "host:8000"
  // keeps "host".
  if (host.starts_with("[")) {
    host = host.substr(0, host.find(']') == std::string::npos ? 0 : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  // A missing Host header, or one holding any other character, falls back to 127.0.0.1.
  const bool plain = !host.empty() && host.find_first_not_of(
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-[]:") == std::string::npos;
  return plain ? host : "127.0.0.1";
}

