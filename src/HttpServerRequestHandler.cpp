#include "HttpServerRequestHandler.h"

#include <prometheus/counter.h>

#include <cstdio>

#include "PrometheusHandler.h"
#include "RequestHandler.h"
#include "WebsocketHandler.h"
#include "rtc_base/logging.h"

namespace {

int logMessage(const struct mg_connection* /*conn*/, const char* message) {
  std::fprintf(stderr, "%s\n", message);
  return 0;
}

CivetCallbacks makeCallbacks() {
  CivetCallbacks callbacks;  // its constructor clears every entry
  callbacks.log_message = &logMessage;
  return callbacks;
}

const CivetCallbacks civetCallbacks = makeCallbacks();

}  // namespace

HttpResult callRoute(const std::string& uri, const HttpFunction& function,
                     const struct mg_request_info* req_info, const Json::Value& body) {
  try {
    return function(req_info, body);
  } catch (const std::exception& error) {
    RTC_LOG(LS_WARNING) << "route " << uri << " failed:" << error.what();
    return HttpResult(500, {}, Json::Value());
  }
}

HttpServerRequestHandler::HttpServerRequestHandler(const RouteTable& func,
                                                   const std::vector<std::string>& options)
    : CivetServer(options, &civetCallbacks, nullptr) {
  auto& family = prometheus::BuildCounter().Name("http_requests").Register(m_registry);
  for (const auto& [uri, function] : func) {
    auto& counter = family.Add({{"uri", uri}});
    auto handler = std::make_unique<RequestHandler>(function, counter);
    addHandler(uri, handler.get());
    m_handlers.push_back(std::move(handler));
  }
  auto metrics = std::make_unique<PrometheusHandler>(m_registry);
  addHandler("/metrics", metrics.get());
  m_handlers.push_back(std::move(metrics));

  m_wsHandler = std::make_unique<WebsocketHandler>(func);
  addWebSocketHandler("/ws", m_wsHandler.get());
}

HttpServerRequestHandler::~HttpServerRequestHandler() {
  // No callback runs once the server is closed, so the handlers can go.
  close();
  while (!m_handlers.empty()) m_handlers.pop_back();
  m_wsHandler.reset();
}
