#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/candidate.h"

namespace webrtc::internal {

// Parses one ICE candidate line (RFC 8839 section 5.1), with or without the
// "a=" prefix and with or without a trailing CR/LF:
//   candidate:<foundation> <component> <transport> <priority> <address> <port>
//   typ <type>
//             [raddr <addr>] [rport <port>] *(<extension-name>
//             <extension-value>)
// Returns nothing and a reason when the line is malformed.
std::optional<cricket::Candidate> ParseCandidate(std::string_view line,
                                                 std::string* error);

// Writes "candidate:..." without "a=" and without a line end.
std::string SerializeCandidate(const cricket::Candidate& candidate);

}  // namespace webrtc::internal
