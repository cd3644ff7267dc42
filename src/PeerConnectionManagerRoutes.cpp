/*
 * Builds the HTTP API table: each path maps to a handler that reads query parameters and the JSON
 * body and answers through the manager. Most handlers go through managerRoute, which reaches the
 * manager via the shared access object and wraps the JSON answer in a 200 result. The whep route
 * builds its own result, and version and log do not touch the manager.
 */
#include <strings.h>

#include <cstring>
#include <sstream>

#include "ApiRoutes.h"
#include "CommandLine.h"
#include "PeerConnectionManager.h"
#include "rtc_base/logging.h"
#include "version.h"

namespace {

using Access = ManagerAccess<PeerConnectionManager>;

HttpResult ok(const Json::Value& answer) { return HttpResult(200, {}, answer); }

// A route that calls the manager with the request's query parameters and body.
template <class Call>
HttpFunction managerRoute(const std::shared_ptr<Access>& access, Call call) {
  // The handler holds copies of the access pointer and the call, so it stays usable after
  // registerRoutes returns. A 200 result with a null body is passed to withManager as the
  // alternative answer.
  return [access, call](const struct mg_request_info* req, const Json::Value& in) -> HttpResult {
    return access->withManager(
        [&](PeerConnectionManager& manager) { return ok(call(manager, req, in)); },
        ok(Json::Value()));
  };
}

}  // namespace

void PeerConnectionManager::registerRoutes() {
  using Req = const struct mg_request_info*;
  using In = const Json::Value&;
  using M = PeerConnectionManager&;
  const auto& a = m_access;

  m_routes["/api/getMediaList"] = managerRoute(a, [](M m, Req, In) { return m.getMediaList(); });
  m_routes["/api/getVideoDeviceList"] =
      managerRoute(a, [](M m, Req, In) { return m.getVideoDeviceList(); });
  m_routes["/api/getAudioDeviceList"] =
      managerRoute(a, [](M m, Req, In) { return m.getAudioDeviceList(); });
  m_routes["/api/getAudioPlayoutList"] =
      managerRoute(a, [](M m, Req, In) { return m.getAudioPlayoutList(); });
  m_routes["/api/getIceServers"] = managerRoute(a, [](M m, Req req, In) {
    return m.getIceServers(serverAddressReachedBy(req));
  });
  m_routes["/api/call"] = managerRoute(a, [](M m, Req req, In in) {
    const char* q = req->query_string;
    return m.call(getParam(q, "peerid"), getParam(q, "url"), getParam(q, "audiourl"),
                  getParam(q, "options"), in);
  });
  // This route is not wrapped in ok, because whep chooses its status and headers itself, and 500
  // is the alternative answer. The location is the request path, then "?", then the query, with
  // missing parts read as empty. For example, "/api/whep" with query "url=cam" gives
  // "/api/whep?url=cam", to which whep appends the new peer id when none was given.
  m_routes["/api/whep"] = [a](Req req, In in) -> HttpResult {
    return a->withManager(
        [&](M m) {
          const char* q = req->query_string;
          const std::string location =
              std::string(req->request_uri ? req->request_uri : "") + "?" + (q ? q : "");
          return m.whep(req->request_method ? req->request_method : "", location,
                        getParam(q, "peerid"), getParam(q, "url"), getParam(q, "audiourl"),
                        getParam(q, "options"), in);
        },
        HttpResult(500, {}, Json::Value()));
  };
  m_routes["/api/hangup"] = managerRoute(a, [](M m, Req req, In) {
    return m.hangUp(getParam(req->query_string, "peerid"));
  });
  m_routes["/api/createOffer"] = managerRoute(a, [](M m, Req req, In) {
    const char* q = req->query_string;
    return m.createOffer(getParam(q, "peerid"), getParam(q, "url"), getParam(q, "audiourl"),
                         getParam(q, "options"));
  });
  m_routes["/api/setAnswer"] = managerRoute(a, [](M m, Req req, In in) {
    return m.setAnswer(getParam(req->query_string, "peerid"), in);
  });
  m_routes["/api/getIceCandidate"] = managerRoute(a, [](M m, Req req, In) {
    return m.getIceCandidateList(getParam(req->query_string, "peerid"));
  });
  m_routes["/api/addIceCandidate"] = managerRoute(a, [](M m, Req req, In in) {
    return m.addIceCandidate(getParam(req->query_string, "peerid"), in);
  });
  m_routes["/api/getPeerConnectionList"] =
      managerRoute(a, [](M m, Req, In) { return m.getPeerConnectionList(); });
  m_routes["/api/getStreamList"] =
      managerRoute(a, [](M m, Req, In) { return m.getStreamList(); });
  // These two routes answer without going through the manager access.
  m_routes["/api/version"] = [](Req, In) { return ok(Json::Value(kVersionText)); };
  m_routes["/api/log"] = [](Req req, In) {
    return ok(Json::Value(applyLogLevel(getParam(req->query_string, "level"))));
  };
  // The table is complete before this route is made, so the list holds all 17 paths.
  m_routes["/api/help"] = nullptr;
  // The placeholder just set puts "/api/help" in the table before the paths are read, so the list
  // names this route too. paths is captured by value, so routes added afterwards are not listed.
  Json::Value paths(Json::arrayValue);
  for (const auto& route : m_routes) paths.append(route.first);
  m_routes["/api/help"] = [paths](Req, In) { return ok(paths); };
}
