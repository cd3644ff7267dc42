/*
 * Parse turns parse failures into test failures. Edit derives variants from one recorded text.
 * Local fixes the values the tests compare with, such as ufrag srvU and session id 4242. Lines
 * picks a section's lines by prefix, keeping their order.
 */
#pragma once

// Helpers of the shared transport's SDP tests: parsing, editing and the
// server's own parameters.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/sdp_document.h"
#include "pc/transport_path/transport_sdp.h"

namespace webrtc::internal::sdp_testing {

inline SdpDocument Parse(const std::string& text) {
  std::string error;
  std::optional<SdpDocument> document = SdpDocument::Parse(text, &error);
  // The failure is non-fatal: after printing the parser's error and the text, the test goes on
  // with an empty document.
  EXPECT_TRUE(document) << error << "\n" << text;
  return document.value_or(SdpDocument());
}

// Replaces every occurrence of each `from` in turn.
inline std::string Edit(
    std::string text,
    const std::vector<std::pair<std::string, std::string>>& edits) {
  for (const auto& [from, to] : edits) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // Searching resumes after the inserted text, so a `to` that contains `from` (such as appending
    // a line after "a=mid:1\r\n") is not matched again, and the loop ends.
    for (; at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

inline TransportLocalParameters Local() {
  TransportLocalParameters local;
  local.session_id = "4242";
  local.ice_ufrag = "srvU";
  local.ice_pwd = "serverpassword0123456789";
  local.fingerprint_algorithm = "sha-256";
  local.fingerprint = "AA:BB:CC";
  local.cname = "servercname";
  // Two IPv4 sockets and one IPv6 socket; the tests expect these three, in this order, as
  // candidate lines.
  local.candidates = {
      {"10.0.0.1", 50000}, {"fd00::1", 50000}, {"10.0.0.1", 50001}};
  return local;
}

inline std::vector<std::string> Lines(const SdpMediaSection& section,
                               std::string_view prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : section.lines) {
    if (line.starts_with(prefix))
      lines.push_back(line);
  }
  return lines;
}

}  // namespace webrtc::internal::sdp_testing
