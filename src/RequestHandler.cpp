#include "RequestHandler.h"

#include <memory>

#include "ApiMessage.h"
#include "rtc_base/logging.h"

RequestHandler::RequestHandler(const HttpFunction& func, prometheus::Counter& counter)
    : m_function(func), m_counter(counter) {}

bool RequestHandler::handle(CivetServer* /*server*/, struct mg_connection* conn) {
  m_counter.Increment();
  const struct mg_request_info* req_info = mg_get_request_info(conn);
  const char* uri = req_info->request_uri ? req_info->request_uri : "";
  RTC_LOG(LS_INFO) << "uri:" << uri;

  if (req_info->content_length > kMaxBodyBytes) {
    // Read nothing of it: a body this large is no API request.
    RTC_LOG(LS_WARNING) << "uri:" << uri << " body of " << req_info->content_length
                        << " bytes refused";
    writeReply(conn, 413, {}, mg_get_response_code_text(conn, 413));
    return true;
  }

  const Json::Value body = parseRequestBody(req_info, conn);
  const auto [status, headers, answer] = callRoute(uri, m_function, req_info, body);

  int code = status;
  std::string text;
  if (answer.isNull()) {
    code = 500;
    text = mg_get_response_code_text(conn, 500);
  } else if (answer.isString()) {
    text = answer.asString();
  } else {
    text = Json::writeString(m_writerBuilder, answer);
  }
  RTC_LOG(LS_VERBOSE) << "code:" << code << " answer:" << text;
  writeReply(conn, code, headers, text);
  return true;
}

void RequestHandler::writeReply(struct mg_connection* conn, int status,
                                const std::map<std::string, std::string>& headers,
                                const std::string& text) {
  const auto contentType = headers.find("Content-Type");
  std::string head = "HTTP/1.1 " + std::to_string(status) + " OK\r\n";
  head += "Access-Control-Allow-Origin: *\r\n";
  head += "Content-Type: " +
          (contentType != headers.end() ? contentType->second : std::string("text/plain")) + "\r\n";
  head += "Content-Length: " + std::to_string(text.size()) + "\r\n";
  for (const auto& [name, value] : headers) {
    if (name != "Content-Type") head += name + ": " + value + "\r\n";
  }
  head += "\r\n";
  mg_write(conn, head.data(), head.size());
  mg_write(conn, text.data(), text.size());
}

Json::Value RequestHandler::parseRequestBody(const struct mg_request_info* req_info,
                                             struct mg_connection* conn) {
  if (req_info->content_length <= 0) return Json::Value();

  const std::string body = CivetServer::getPostData(conn);
  std::string errors;
  Json::Value value = parseApiBody(body, errors);
  if (!errors.empty()) {
    RTC_LOG(LS_WARNING) << "Received unknown message:" << body << " errors:" << errors;
  }
  return value;
}
