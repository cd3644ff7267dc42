#pragma once

namespace cricket {

// Transport protocols of ICE candidates and TURN server sockets.
enum ProtocolType {
  PROTO_UDP = 0,
  PROTO_TCP = 1,
  PROTO_SSLTCP = 2,
  PROTO_TLS = 3,
  PROTO_LAST = PROTO_TLS,
};

// "udp", "tcp", "ssltcp" or "tls".
const char* ProtoToString(ProtocolType proto);

}  // namespace cricket
