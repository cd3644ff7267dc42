#pragma once

#include <CivetServer.h>
#include <json/json.h>
#include <prometheus/registry.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

// The answer of an API route: status, extra response headers and the JSON answer.
using HttpResult = std::tuple<int, std::map<std::string, std::string>, Json::Value>;
// One API route: the request description and the parsed body in, the answer out.
using HttpFunction = std::function<HttpResult(const struct mg_request_info* req_info, const Json::Value& in)>;
using RouteTable = std::map<std::string, HttpFunction>;

// Calls a route. A route that throws is logged and answered as a failure (null answer), so that
// no request can end the process.
HttpResult callRoute(const std::string& uri, const HttpFunction& function,
                     const struct mg_request_info* req_info, const Json::Value& body);

// The HTTP front end: CivetWeb serving static files, one handler per API route, the metrics on
// "/metrics" and the API over WebSocket on "/ws". Built and destroyed on the main thread; the
// handlers run on CivetWeb's worker threads.
class HttpServerRequestHandler : public CivetServer {
 public:
  // Starts serving at once; throws CivetException when CivetWeb cannot start.
  HttpServerRequestHandler(const RouteTable& func, const std::vector<std::string>& options);
  ~HttpServerRequestHandler() override;

 private:
  prometheus::Registry m_registry;
  std::vector<std::unique_ptr<CivetHandler>> m_handlers;
  std::unique_ptr<CivetWebSocketHandler> m_wsHandler;
};
