#pragma once

#include <json/json.h>
#include <prometheus/counter.h>

#include <optional>
#include <string>

#include "HttpServerRequestHandler.h"

// Serves one API route: parses the request body as JSON, calls the route and writes its answer.
// Only read after construction, so CivetWeb may call it from several threads at once.
class RequestHandler : public CivetHandler {
 public:
  // Larger bodies, announced or sent in chunks, are refused with 413 and the connection is
  // closed; offers, answers and candidates are far smaller.
  static constexpr long long kMaxBodyBytes = 1 << 20;

  RequestHandler(const HttpFunction& func, prometheus::Counter& counter);

  bool handleGet(CivetServer* server, struct mg_connection* conn) override {
    return handle(server, conn);
  }
  bool handlePost(CivetServer* server, struct mg_connection* conn) override {
    return handle(server, conn);
  }
  bool handleDelete(CivetServer* server, struct mg_connection* conn) override {
    return handle(server, conn);
  }
  bool handlePatch(CivetServer* server, struct mg_connection* conn) override {
    return handle(server, conn);
  }
  // The status-code overloads keep CivetWeb's defaults (not handled).
  using CivetHandler::handleDelete;
  using CivetHandler::handleGet;
  using CivetHandler::handlePatch;
  using CivetHandler::handlePost;

  bool handle(CivetServer* server, struct mg_connection* conn);

  // Writes an HTTP reply in the API's format. A "Content-Type" among the headers replaces
  // "text/plain".
  static void writeReply(struct mg_connection* conn, int status,
                         const std::map<std::string, std::string>& headers,
                         const std::string& text);

 private:
  // The body, plain or chunked; nullopt when it is larger than kMaxBodyBytes.
  static std::optional<std::string> readRequestBody(const struct mg_request_info* req_info,
                                                    struct mg_connection* conn);
  // Null for an empty body; a text that is not JSON arrives as a JSON string.
  Json::Value parseRequestBody(const std::string& body);

  HttpFunction m_function;
  Json::StreamWriterBuilder m_writerBuilder;
  Json::CharReaderBuilder m_readerBuilder;
  prometheus::Counter& m_counter;
};
