#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace webrtc::internal {

// What a datagram brings to a DTLS handshake in progress once the records
// that prove nothing about their sender are taken out. Before the handshake
// finishes, anyone who knows a viewer's address can send records in its
// name: a plaintext alert (epoch 0) would end the handshake, and so would a
// record the record layer cannot delimit. Those are dropped here; the
// handshake then ends only on its time-out or on an alert that authenticates.
struct HandshakeRecords {
  // The records that go on: the datagram itself when every record passed,
  // otherwise those that did, copied into the caller's storage (possibly
  // none).
  std::span<const uint8_t> kept;
  size_t dropped = 0;  // records (a tail that does not parse counts as one)
};

// Records are read by their headers (transport/dtls_record_header.h).
// Kept: epoch-0 handshake (22) and change_cipher_spec (20) records, and any
// record of a later epoch (the record layer authenticates it). Dropped:
// every other epoch-0 record (alerts, application data, unknown types), a
// record whose version is not DTLS's, and from a header that does not parse
// (short, or longer than what is left) to the end of the datagram. `storage`
// is cleared and used only when something is dropped.
HandshakeRecords FilterHandshakeRecords(std::span<const uint8_t> datagram,
                                        std::vector<uint8_t>* storage);

}  // namespace webrtc::internal
