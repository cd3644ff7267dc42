/*
 * Turns configured STUN and TURN urls into webrtcbin's URL forms, appending to the three lists of
 * a GstIceServers. ParseIceServers walks each server's urls in order and hands each to ParseUrl.
 * ParseUrl splits off the optional transport query, maps the scheme, parses host and port through
 * ParseHostAndPort and ParsePort, and appends the rebuilt url. The first failing url ends the walk
 * and its error is returned; entries appended for earlier urls stay in the result.
 */
#include "pc/ice_server_parsing.h"

#include <cctype>
#include <charconv>
#include <optional>

namespace webrtc::internal {
namespace {

enum class ServiceType { kStun, kStuns, kTurn, kTurns, kInvalid };

constexpr int kDefaultStunPort = 3478;
constexpr int kDefaultStunTlsPort = 5349;
constexpr size_t kMaxUrlLength = 2048;

RTCError SyntaxError(std::string_view reason) {
  return RTCError(RTCErrorType::SYNTAX_ERROR,
                  "ICE server parsing failed: " + std::string(reason));
}

ServiceType ServiceTypeOf(std::string_view scheme) {
  if (scheme == "stun")
    return ServiceType::kStun;
  if (scheme == "stuns")
    return ServiceType::kStuns;
  if (scheme == "turn")
    return ServiceType::kTurn;
  if (scheme == "turns")
    return ServiceType::kTurns;
  return ServiceType::kInvalid;
}

// A leading '+' is skipped, so "+3479" reads as 3479, and any text left after the digits, as in
// "34x", fails. The caller checks the range.
bool ParsePort(std::string_view text, int* port) {
  if (text.empty())
    return false;
  const char* begin = text.data();
  if (*begin == '+')
    ++begin;
  const auto result = std::from_chars(begin, text.data() + text.size(), *port);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// "host", "host:port", "[v6]" or "[v6]:port".
bool ParseHostAndPort(std::string_view text,
                      int default_port,
                      std::string* host,
                      int* port) {
  *port = default_port;
  // The host of a bracketed form is the text between '[' and the last ']', and a port is looked
  // for only after that bracket, so "[::1]:3479" gives host "::1" and port 3479.
  if (text.front() == '[') {
    const size_t close = text.rfind(']');
    if (close == std::string_view::npos)
      return false;
    const size_t colon = text.find(':', close);
    if (colon != std::string_view::npos &&
        !ParsePort(text.substr(colon + 1), port))
      return false;
    *host = std::string(text.substr(1, close - 1));
  } else {
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos &&
        !ParsePort(text.substr(colon + 1), port))
      return false;
    *host = std::string(text.substr(0, colon));
  }
  // "stun::3478" has an empty host and is refused.
  return !host->empty();
}

RTCError ParseUrl(const IceServerUrls& server,
                  std::string_view url,
                  GstIceServers* result) {
  if (url.empty())
    return SyntaxError("Empty uri.");
  if (url.size() > kMaxUrlLength)
    return SyntaxError("Invalid hostname format");
  // Only one query parameter is accepted, and it must be exactly transport=udp or transport=tcp:
  // "turn:h?transport=udp&x=1" fails because its value is "udp&x=1".
  std::string_view without_transport = url.substr(0, url.find('?'));
  std::optional<std::string> transport;
  if (const size_t question = url.find('?');
      question != std::string_view::npos) {
    const std::string_view parameter = url.substr(question + 1);
    const size_t equal = parameter.find('=');
    if (parameter.substr(0, equal) != "transport") {
      return SyntaxError("Invalid transport parameter key.");
    }
    if (equal == std::string_view::npos)
      return SyntaxError("Transport parameter missing value.");
    const std::string_view value = parameter.substr(equal + 1);
    if (value != "udp" && value != "tcp") {
      return SyntaxError("Transport parameter should always be udp or tcp.");
    }
    transport = std::string(value);
  }

  const size_t colon = without_transport.find(':');
  const ServiceType service =
      colon == std::string_view::npos
          ? ServiceType::kInvalid
          : ServiceTypeOf(without_transport.substr(0, colon));
  const std::string_view host_text = colon == std::string_view::npos
                                         ? ""
                                         : without_transport.substr(colon + 1);
  if (service == ServiceType::kInvalid || host_text.empty()) {
    return SyntaxError("Invalid transport parameter in ICE URI");
  }
  if (host_text.find('@') != std::string_view::npos) {
    return SyntaxError("Invalid url with long deprecated user@host syntax");
  }
  std::string host;
  int port = 0;
  // Only turns gets 5349 by default; stun, stuns and turn all default to 3478.
  const int default_port =
      service == ServiceType::kTurns ? kDefaultStunTlsPort : kDefaultStunPort;
  if (!ParseHostAndPort(host_text, default_port, &host, &port)) {
    return SyntaxError("Invalid hostname format");
  }
  // Catches ports that ParsePort accepts but that lie outside 1..65535, e.g. "stun:h:70000" or
  // "stun:h:0".
  if (port <= 0 || port > 0xffff)
    return SyntaxError("Invalid port");

  // A host holding ':' came from a bracketed form and gets its brackets back, giving "[::1]:3478".
  const std::string host_port =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
      std::to_string(port);
  switch (service) {
    case ServiceType::kStun:
    case ServiceType::kStuns:
      result->stun.push_back("stun://" + host_port);
      // Only plain stun urls are also kept as host and port pairs; a stuns url appears in the stun
      // list alone.
      if (service == ServiceType::kStun)
        result->stun_hosts.push_back({host, port});
      break;
    case ServiceType::kTurn:
    case ServiceType::kTurns:
      if (server.username.empty() || server.password.empty()) {
        return RTCError(RTCErrorType::INVALID_PARAMETER,
                        "ICE server parsing failed: TURN server with empty "
                        "username or password");
      }
      result->turn.push_back(
          (service == ServiceType::kTurns ? "turns://" : "turn://") +
          UriEscape(server.username) + ":" + UriEscape(server.password) + "@" +
          host_port + (transport ? "?transport=" + *transport : ""));
      break;
    case ServiceType::kInvalid:
      break;
  }
  return RTCError::OK();
}

}  // namespace

std::string UriEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      // Each byte becomes two uppercase hex digits, high nibble first: a space, 0x20, gives "%20".
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0xf];
    }
  }
  return escaped;
}

RTCError ParseIceServers(const std::vector<IceServerUrls>& servers,
                         GstIceServers* result) {
  for (const IceServerUrls& server : servers) {
    // A server with no urls is refused even when other servers have some.
    if (server.urls.empty())
      return SyntaxError("Empty uri.");
    for (const std::string& url : server.urls) {
      RTCError error = ParseUrl(server, url, result);
      if (!error.ok())
        return error;
    }
  }
  return RTCError::OK();
}

}  // namespace webrtc::internal
