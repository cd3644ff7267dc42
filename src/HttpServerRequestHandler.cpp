#include "HttpServerRequestHandler.h"

#include <prometheus/counter.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "DigestReplayGuard.h"
#include "PrometheusHandler.h"
#include "RequestHandler.h"
#include "WebsocketHandler.h"
#include "rtc_base/logging.h"

namespace {

int logMessage(const struct mg_connection* /*conn*/, const char* message) {
  std::fprintf(stderr, "%s\n", message);
  return 0;
}

// One front end per process: its Digest check is set up before CivetWeb starts serving.
std::atomic<bool> digestChecked{false};

DigestReplayGuard& digestGuard() {
  static DigestReplayGuard guard;
  return guard;
}

// Runs before CivetWeb's own authentication, for every request, WebSocket upgrades included.
// CivetWeb checks the password and that the nonce is one it issued; the rest of the Digest
// rules are checked here. A refused request gets a fresh challenge.
int checkDigest(struct mg_connection* conn) {
  if (!digestChecked.load()) return 0;
  const char* authorization = mg_get_header(conn, "Authorization");
  if (authorization == nullptr) return 0;
  const struct mg_request_info* req_info = mg_get_request_info(conn);
  std::string target = req_info->request_uri ? req_info->request_uri : "";
  if (req_info->query_string != nullptr) target += std::string("?") + req_info->query_string;
  const DigestReplayGuard::Verdict verdict = digestGuard().check(authorization, target);
  if (verdict == DigestReplayGuard::Verdict::kAccepted ||
      verdict == DigestReplayGuard::Verdict::kNotDigest) {
    return 0;
  }
  RTC_LOG(LS_WARNING) << "uri:" << target << " credentials refused: " << toString(verdict);
  mg_send_digest_access_authentication_request(conn, nullptr);
  return 401;
}

CivetCallbacks makeCallbacks() {
  CivetCallbacks callbacks;  // its constructor clears every entry
  callbacks.log_message = &logMessage;
  callbacks.begin_request = &checkDigest;
  return callbacks;
}

const std::vector<std::string>& withDigestCheck(const std::vector<std::string>& options) {
  for (size_t i = 0; i + 1 < options.size(); i += 2) {
    if (options[i] == "global_auth_file" && !options[i + 1].empty()) digestChecked.store(true);
  }
  return options;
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
    : CivetServer(withDigestCheck(options), &civetCallbacks, nullptr) {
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
