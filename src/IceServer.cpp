/*
 * Splits an ICE url such as "turn:user:pass@host:port" into url, user and pass; an empty url or
 * one without ':' is returned unchanged.
 */
#include "IceServer.h"

IceServer iceServerFromUrl(const std::string& url, const std::string& clientIp) {
  IceServer srv;
  srv.url = url;
  const size_t colon = url.find(':');
  if (url.empty() || colon == std::string::npos) return srv;

  const std::string scheme = url.substr(0, colon);
  const std::string rest = url.substr(colon + 1);
  // The password may hold ':' and '@': the credentials end at the last '@'.
  const size_t at = rest.rfind('@');
  std::string credentials;
  std::string host = rest;
  if (at != std::string::npos) {
    credentials = rest.substr(0, at);
    host = rest.substr(at + 1);
  }
  if (!clientIp.empty() && host.starts_with("0.0.0.0:")) {
    host = clientIp + host.substr(host.find(':'));
  }
  srv.url = scheme + ":" + host;
  if (!credentials.empty()) {
    // The user ends at the first ':', so the password may hold ':'.
    const size_t sep = credentials.find(':');
    srv.user = credentials.substr(0, sep);
    if (sep != std::string::npos) srv.pass = credentials.substr(sep + 1);
  }
  return srv;
}
