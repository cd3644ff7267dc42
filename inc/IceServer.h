#pragma once

#include <string>

// One ICE server url split into what the media library and browsers need.
struct IceServer {
  std::string url;   // scheme ":" host part, credentials taken out
  std::string user;
  std::string pass;
};

// Splits scheme ":" [user [":" password] "@"] host-part. A host part "0.0.0.0:port" gets the
// given address in place of 0.0.0.0 when the address is not empty.
IceServer iceServerFromUrl(const std::string& url, const std::string& clientIp);
