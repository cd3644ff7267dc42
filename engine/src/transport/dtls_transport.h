#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "transport/dtls_certificate.h"
#include "transport/srtp_keying_material.h"

namespace webrtc::internal {

// "a=setup:passive" makes us the DTLS server, "active" the client.
enum class DtlsRole { kServer, kClient };

// The DTLS 1.2 association of one connection (RFC 5764 DTLS-SRTP, RFC 8261
// for data channels) over OpenSSL with memory BIOs: no socket and no thread
// of its own. Records to send go to Callbacks::send; the transport feeds what
// arrives. The peer's certificate must match the fingerprint its description
// gave, or the handshake fails. Used on the loop thread only.
class DtlsTransport {
 public:
  struct Callbacks {
    // Records to send to the peer (one datagram).
    std::function<void(std::span<const uint8_t> datagram)> send;
    // The handshake finished and the peer's fingerprint matched.
    std::function<void(const SrtpKeyingMaterial& keys)> on_connected;
    // Decrypted application data (SCTP packets).
    std::function<void(std::span<const uint8_t> data)> on_application_data;
    // The handshake failed, the fingerprint did not match or the peer sent a
    // fatal alert.
    std::function<void(const std::string& reason)> on_failed;
    // The peer sent close_notify.
    std::function<void()> on_closed;
  };

  // remote_fingerprint_algorithm/value as in the peer's "a=fingerprint".
  static std::unique_ptr<DtlsTransport> Create(
      std::shared_ptr<const DtlsCertificate> certificate,
      DtlsRole role,
      std::string remote_fingerprint_algorithm,
      std::string remote_fingerprint_value,
      Callbacks callbacks,
      std::string* error);
  ~DtlsTransport();

  // A client sends its ClientHello; a server waits for one.
  void Start(int64_t now_ms);
  // One datagram whose first byte is 20 to 63.
  void HandleDatagram(std::span<const uint8_t> datagram, int64_t now_ms);
  // When OnTimeout must run next (retransmission), absolute, if at all.
  std::optional<int64_t> NextTimeoutMs() const;
  void OnTimeout(int64_t now_ms);

  // After on_connected: one record of application data.
  bool SendApplicationData(std::span<const uint8_t> data);
  // Sends close_notify; nothing is sent or delivered after it.
  void Close();
  bool connected() const;
};

}  // namespace webrtc::internal
