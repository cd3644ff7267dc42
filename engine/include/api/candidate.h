#pragma once

#include <cstdint>
#include <string>

namespace cricket {

// One ICE candidate (RFC 8445 section 5.3), as carried by an SDP "candidate"
// attribute.
struct Candidate {
  std::string foundation;
  int component = 1;
  std::string protocol;  // "udp", "tcp" or "ssltcp", lower case
  uint32_t priority = 0;
  std::string address;  // IP address or host name
  int port = 0;
  std::string type;  // "host", "srflx", "prflx" or "relay"
  std::string related_address;
  int related_port = 0;
  std::string tcptype;  // "active", "passive" or "so" for TCP candidates
  uint32_t generation = 0;
  std::string username;  // ufrag
  int network_id = 0;
  int network_cost = 0;
};

}  // namespace cricket
