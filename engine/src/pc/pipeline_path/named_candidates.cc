/*
 * Filters SDP line by line, dropping candidate lines whose address field is not an IPv4 or IPv6
 * literal and keeping every other line as written.
 */
#include "pc/pipeline_path/named_candidates.h"

#include <arpa/inet.h>

#include <sstream>

namespace webrtc::internal {
namespace {

bool IsAddressLiteral(const std::string& address) {
  in6_addr ip;
  return inet_pton(AF_INET, address.c_str(), &ip) == 1 ||
         inet_pton(AF_INET6, address.c_str(), &ip) == 1;
}

}  // namespace

bool NamesItsHost(std::string_view candidate) {
  if (candidate.starts_with("a="))
    candidate.remove_prefix(2);
  std::istringstream fields{std::string(candidate)};
  std::string address;
  // Extraction splits on whitespace, so the fifth field read is the address; with fewer fields the
  // stream fails and the line counts as naming its host.
  for (int field = 0; field < 5; ++field)
    fields >> address;
  return fields.fail() || !IsAddressLiteral(address);
}

std::string WithoutNamedCandidates(std::string_view sdp) {
  std::string kept;
  kept.reserve(sdp.size());
  while (!sdp.empty()) {
    const size_t end = sdp.find('\n');
    const std::string_view line =
        sdp.substr(0, end == std::string_view::npos ? sdp.size() : end + 1);
    if (!line.starts_with("a=candidate:") || !NamesItsHost(line))
      kept.append(line);
    sdp.remove_prefix(line.size());
  }
  return kept;
}

}  // namespace webrtc::internal
