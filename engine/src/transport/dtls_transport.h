#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "transport/dtls_certificate.h"
#include "transport/dtls_context.h"
#include "transport/srtp_keying_material.h"

namespace webrtc::internal {

// "a=setup:passive" makes us the DTLS server, "active" the client.
enum class DtlsRole { kServer, kClient };

const char* DtlsRoleName(DtlsRole role);

// The DTLS 1.2 association of one connection (RFC 5764 DTLS-SRTP, RFC 8261
// for data channels) over OpenSSL with a datagram BIO of its own: no socket
// and no thread. Records to send go to Callbacks::send; the transport feeds
// what arrives. The peer's certificate must match the fingerprint its
// description gave, or the handshake fails. Used on the loop thread only; owned
// by the connection.
//
// Callbacks other than `send` may destroy the transport; `send` runs inside
// OpenSSL and must not call back into the transport.
class DtlsTransport final : private DtlsPeerCertificateVerifier {
 public:
  struct Callbacks {
    // Records to send to the peer (one datagram).
    std::function<void(std::span<const uint8_t> datagram)> send;
    // The handshake finished and the peer's fingerprint matched. The key
    // vectors are empty when the peer negotiated no SRTP profile.
    std::function<void(const SrtpKeyingMaterial& keys)> on_connected;
    // Decrypted application data (SCTP packets).
    std::function<void(std::span<const uint8_t> data)> on_application_data;
    // The handshake failed, the fingerprint did not match or the peer sent a
    // fatal alert.
    std::function<void(const std::string& reason)> on_failed;
    // The peer sent close_notify.
    std::function<void()> on_closed;
  };

  // Largest datagram the transport sends (handshake messages are fragmented
  // to fit).
  static constexpr int kMtu = 1200;
  static constexpr int kDefaultInitialRetransmissionTimeoutMs = 1000;

  // remote_fingerprint_algorithm/value as in the peer's "a=fingerprint".
  static std::unique_ptr<DtlsTransport> Create(
      std::shared_ptr<const DtlsCertificate> certificate,
      DtlsRole role,
      std::string remote_fingerprint_algorithm,
      std::string remote_fingerprint_value,
      Callbacks callbacks,
      std::string* error);
  ~DtlsTransport();

  DtlsTransport(const DtlsTransport&) = delete;
  DtlsTransport& operator=(const DtlsTransport&) = delete;

  // Before Start: the first wait for an answer to a flight; it doubles with
  // each retransmission, up to a minute.
  void set_initial_retransmission_timeout_ms(int timeout_ms);

  // A client sends its ClientHello; a server waits for one.
  void Start(int64_t now_ms);
  // One datagram whose first byte is 20 to 63. Until the handshake finishes,
  // records that prove nothing about their sender (plaintext alerts, what
  // does not parse) are dropped unread (see FilterHandshakeRecords). True
  // when the datagram proved its sender: it finished the handshake, or
  // carried application data or close_notify once connected.
  bool HandleDatagram(std::span<const uint8_t> datagram, int64_t now_ms);
  // When OnTimeout must run next (retransmission), absolute, if at all.
  std::optional<int64_t> NextTimeoutMs() const;
  void OnTimeout(int64_t now_ms);

  // After on_connected: one record of application data.
  bool SendApplicationData(std::span<const uint8_t> data);
  // Sends close_notify; nothing is sent or delivered after it.
  void Close();
  bool connected() const;

 private:
  enum class State { kNew, kHandshaking, kConnected, kFailed, kClosed };
  struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  friend class DtlsDatagramBio;

  DtlsTransport(std::shared_ptr<const DtlsCertificate> certificate,
                DtlsRole role,
                std::string remote_fingerprint_algorithm,
                std::string remote_fingerprint_value,
                Callbacks callbacks);
  bool Initialize(std::string* error);

  bool VerifyPeerCertificate(X509* certificate) override;
  static unsigned int NextRetransmissionTimeoutUs(SSL* ssl,
                                                  unsigned int previous_us);

  // Each returns false when the transport failed, closed or was destroyed
  // by a callback: the caller must then return without touching members.
  // `authenticated` (of the caller's stack: it outlives the transport) is
  // set before a callback runs for what an authenticated record brought.
  bool ContinueHandshake(bool* authenticated);
  bool FinishHandshake(bool* authenticated);
  bool ReadApplicationData(bool* authenticated);
  bool ExportKeys(SrtpKeyingMaterial* keys);
  void RestoreBuffers();
  void ReleaseIdleBuffers();
  void Fail(const std::string& reason);
  void UpdateTimeout(int64_t now_ms);

  // The BIO's side: what OpenSSL writes, and the datagram it may read.
  int WriteDatagram(const uint8_t* data, int length);
  int ReadDatagram(uint8_t* out, int capacity);

  const std::shared_ptr<const DtlsCertificate> certificate_;
  // Made from the certificate's context; destroyed before it.
  std::unique_ptr<SSL, SslDeleter> ssl_;
  const DtlsRole role_;
  const std::string remote_fingerprint_algorithm_;
  const std::string remote_fingerprint_;  // upper case
  Callbacks callbacks_;
  State state_ = State::kNew;
  int initial_retransmission_timeout_ms_ =
      kDefaultInitialRetransmissionTimeoutMs;
  bool fingerprint_mismatch_ = false;
  bool buffers_released_ = false;
  std::span<const uint8_t> incoming_;
  std::vector<uint8_t> filtered_;  // what the handshake may read of a datagram
  std::optional<int64_t> next_timeout_ms_;
  // Set while a call may run callbacks: the destructor marks it so that the
  // call stops touching members once a callback destroyed the transport.
  bool* destroyed_ = nullptr;
};

}  // namespace webrtc::internal
