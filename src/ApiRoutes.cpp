#include "ApiRoutes.h"

#include <CivetServer.h>
#include <strings.h>

#include <cstring>
#include <sstream>

#include "CommandLine.h"
#include "rtc_base/logging.h"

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

int applyLogLevel(const std::string& level) {
  if (!level.empty()) rtc::LogMessage::LogToDebug(leadingInteger(level));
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
  if (host.starts_with("[")) {
    host = host.substr(0, host.find(']') == std::string::npos ? 0 : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  const bool plain = !host.empty() && host.find_first_not_of(
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-[]:") == std::string::npos;
  return plain ? host : "127.0.0.1";
}

