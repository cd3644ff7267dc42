#pragma once

#include <cstdint>
#include <span>

namespace webrtc::internal {

// What a datagram of DTLS records from the peer proves, read before it
// reaches webrtcbin's DTLS decoder, which ends a handshake on a plaintext
// alert or a record it cannot read.
enum class DtlsDatagramKind {
  kRecords,         // records that parse, none of them a plaintext alert
  kPlaintextAlert,  // an alert at epoch 0: anyone on the path may forge it
  kMalformed,       // a record that does not parse
};
const char* DtlsDatagramKindName(DtlsDatagramKind kind);

// `datagram` starts with a DTLS content type (RFC 7983: 20 to 63).
DtlsDatagramKind ScreenDtlsDatagram(std::span<const uint8_t> datagram);

}  // namespace webrtc::internal
