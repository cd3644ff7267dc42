#pragma once

// Client side of TLS over an already connected, non-blocking TCP socket (OpenSSL). Cameras use
// self-signed certificates, so the peer is not verified; the host name is sent as SNI so that
// servers behind a shared address pick the right certificate.
#include <cstddef>
#include <memory>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace streamkit::rtsp {

class TlsSession {
 public:
  enum class Status { kOk, kWantRead, kWantWrite, kClosed, kError };

  TlsSession(int socket, const std::string& serverName);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  bool valid() const { return m_ssl != nullptr; }
  bool handshakeDone() const { return m_handshakeDone; }
  Status handshake();
  // Both report the bytes moved in `done` when the status is kOk.
  Status read(void* buffer, size_t size, size_t& done);
  Status write(const void* buffer, size_t size, size_t& done);
  std::string lastError() const { return m_lastError; }

 private:
  Status status(int result);

  struct ContextDeleter {
    void operator()(SSL_CTX* context) const;
  };
  struct SslDeleter {
    void operator()(SSL* ssl) const;
  };
  std::unique_ptr<SSL_CTX, ContextDeleter> m_context;
  std::unique_ptr<SSL, SslDeleter> m_ssl;
  bool m_handshakeDone = false;
  std::string m_lastError;
};

}  // namespace streamkit::rtsp
