/*
 * Maps each ProtocolType to its lowercase name, and returns "unknown" for any value outside the
 * four cases.
 */
#include "p2p/base/protocol_type.h"

namespace cricket {

const char* ProtoToString(ProtocolType proto) {
  switch (proto) {
    case PROTO_UDP:
      return "udp";
    case PROTO_TCP:
      return "tcp";
    case PROTO_SSLTCP:
      return "ssltcp";
    case PROTO_TLS:
      return "tls";
  }
  return "unknown";
}

}  // namespace cricket
