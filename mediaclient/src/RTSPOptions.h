#pragma once

// How an RTSP connection reads its options and its URL: pure functions, unit-tested alone.
#include <cstdint>
#include <map>
#include <string>

namespace rtspoptions {

// "timeout": absent gives 10; otherwise std::stoi of the text (throws on text without a number).
int timeoutSeconds(const std::map<std::string, std::string>& opts);
// "rtptransport": "multicast" 1, "tcp" 2, "http" 3 (exactly, case-sensitive), anything else 0.
int rtpTransport(const std::map<std::string, std::string>& opts);
// Port for RTSP-over-HTTP tunnelling: with transport 3 the port that the URL names after its
// host, else 0. 0 too when the URL names none or names something that is not a port.
std::uint16_t tunnelPort(int rtptransport, const std::string& url);
// key=value pairs after the first "?", joined by "&"; a later key replaces an earlier one.
std::map<std::string, std::string> urlQuery(const std::string& url);
// The URL with its password, if any, replaced by "***" (for console lines).
std::string maskPassword(const std::string& url);

}  // namespace rtspoptions
