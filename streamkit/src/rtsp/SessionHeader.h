#pragma once

// The Session header, RFC 2326 section 12.37:
//
//   Session = "Session" ":" session-id [ ";" "timeout" "=" delta-seconds ]
//   session-id = 1*( ALPHA | DIGIT | safe )
#include <optional>
#include <string>
#include <string_view>

namespace streamkit::rtsp {

inline constexpr size_t kMaxSessionId = 256;

struct SessionHeader {
  std::string id;
  std::optional<unsigned> timeoutSeconds;
  bool operator==(const SessionHeader&) const = default;
};

std::optional<SessionHeader> parseSessionHeader(std::string_view text);
std::string formatSessionHeader(const SessionHeader& session);

}  // namespace streamkit::rtsp
