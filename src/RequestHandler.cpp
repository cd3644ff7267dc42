/*
 * Answers HTTP API calls through CivetWeb. For each call it counts the request, reads a body
 * capped at kMaxBodyBytes, parses it as API JSON, and passes it with the URI to callRoute. It then
 * writes the returned status, headers and answer as one complete HTTP/1.1 response. Oversized
 * bodies get 413 before any routing.
 */
#include "RequestHandler.h"

#include <strings.h>

#include <memory>
#include <optional>

#include "ApiMessage.h"
#include "LogText.h"
#include "rtc_base/logging.h"

RequestHandler::RequestHandler(const HttpFunction& func, prometheus::Counter& counter)
    : m_function(func), m_counter(counter) {}

// Always returns true, telling CivetWeb the request was answered here, including in the 413 and
// 500 cases.
bool RequestHandler::handle(CivetServer* /*server*/, struct mg_connection* conn) {
  m_counter.Increment();
  const struct mg_request_info* req_info = mg_get_request_info(conn);
  const char* uri = req_info->request_uri ? req_info->request_uri : "";
  RTC_LOG(LS_INFO) << "uri:" << uri;

  const std::optional<std::string> received = readRequestBody(req_info, conn);
  if (!received) {
    // Refused unread (or read only up to the bound), and the connection is closed after the
    // answer: reading on would let a client make the server swallow any amount of data.
    RTC_LOG(LS_WARNING) << "uri:" << uri << " body larger than " << kMaxBodyBytes
                        << " bytes refused";
    mg_send_http_error(conn, 413, "%s", "request body too large");
    return true;
  }

  const Json::Value body = parseRequestBody(*received);
  const auto [status, headers, answer] = callRoute(uri, m_function, req_info, body);

  int code = status;
  std::string text;
  // A null JSON answer is treated as failure: the route's status is replaced by 500 and the body
  // is the standard reason text. A string answer is sent raw, and anything else is sent as
  // serialized JSON.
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
  // A Content-Type from the route's headers wins over the text/plain default. The loop below skips
  // it so that it is never sent twice.
  const auto contentType = headers.find("Content-Type");
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                     mg_get_response_code_text(conn, status) + "\r\n";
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

std::optional<std::string> RequestHandler::readRequestBody(const struct mg_request_info* req_info,
                                                          struct mg_connection* conn) {
  const char* encoding = mg_get_header(conn, "Transfer-Encoding");
  const bool chunked = encoding != nullptr && strcasecmp(encoding, "chunked") == 0;
  // A declared length over the bound is refused without reading anything. When there is no
  // positive length and no chunked encoding, the body is empty.
  if (req_info->content_length > kMaxBodyBytes) return std::nullopt;
  if (req_info->content_length <= 0 && !chunked) return std::string();

  // CivetWeb decodes chunks in mg_read; read one byte past the bound to see a body too large.
  std::string body;
  char buffer[16384];
  // Reading stops once the body passes the bound. For example, with a bound of 100 and a 150-byte
  // chunked body, the size passes 100, the loop ends and the check below refuses the body. Memory
  // stays under the bound plus one buffer.
  while (body.size() <= static_cast<size_t>(kMaxBodyBytes)) {
    const int n = mg_read(conn, buffer, sizeof(buffer));
    if (n <= 0) break;
    body.append(buffer, static_cast<size_t>(n));
  }
  if (body.size() > static_cast<size_t>(kMaxBodyBytes)) return std::nullopt;
  return body;
}

Json::Value RequestHandler::parseRequestBody(const std::string& body) {
  // An empty body becomes a null JSON value without calling the parser.
  if (body.empty()) return Json::Value();
  std::string errors;
  Json::Value value = parseApiBody(body, errors);
  if (!errors.empty()) {
    RTC_LOG(LS_WARNING) << "Received unknown message:" << escapeForLog(body)
                        << " errors:" << escapeForLog(errors);
  }
  return value;
}
