/*
 * Wraps one OpenSSL client connection on a caller's socket. The constructor builds a context and
 * an SSL object; the caller then repeats handshake() until it returns kOk, and only then uses
 * read() and write(). Every non-success result goes through status(), which turns OpenSSL's error
 * code into a Status and records readable text in m_lastError. When construction fails, m_ssl
 * stays null and valid() reports false, so the caller checks valid() first.
 */
#include "rtsp/TlsSession.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace streamkit::rtsp {

namespace {

bool isAddressLiteral(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Takes the oldest queued error and then empties the queue, so a later failure is not reported
// with a stale reason. An empty queue gives a generic message.
std::string openSslError() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "TLS error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

}  // namespace

// m_context is declared before m_ssl, and members are destroyed in reverse order, so the SSL
// object is freed before its context.
void TlsSession::ContextDeleter::operator()(SSL_CTX* context) const { SSL_CTX_free(context); }

void TlsSession::SslDeleter::operator()(SSL* ssl) const { SSL_free(ssl); }

TlsSession::TlsSession(int socket, const std::string& serverName) {
  m_context.reset(SSL_CTX_new(TLS_client_method()));
  if (!m_context) {
    m_lastError = openSslError();
    return;
  }
  SSL_CTX_set_verify(m_context.get(), SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_min_proto_version(m_context.get(), TLS1_2_VERSION);
  m_ssl.reset(SSL_new(m_context.get()));
  if (!m_ssl || SSL_set_fd(m_ssl.get(), socket) != 1) {
    m_lastError = openSslError();
    m_ssl.reset();
    return;
  }
  // SNI carries names only (RFC 6066 section 3).
  if (!serverName.empty() && !isAddressLiteral(serverName))
    SSL_set_tlsext_host_name(m_ssl.get(), serverName.c_str());
  // Makes SSL_do_handshake act as the client side.
  SSL_set_connect_state(m_ssl.get());
}

TlsSession::~TlsSession() {
  // close_notify is sent only once a handshake has completed.
  if (m_ssl && m_handshakeDone) SSL_shutdown(m_ssl.get());
}

TlsSession::Status TlsSession::status(int result) {
  switch (SSL_get_error(m_ssl.get(), result)) {
    case SSL_ERROR_WANT_READ:
      return Status::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return Status::kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      return Status::kClosed;
    case SSL_ERROR_SSL:
      // A peer that closes without close_notify is gone all the same.
      if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        ERR_clear_error();
        return Status::kClosed;
      }
      m_lastError = openSslError();
      return Status::kError;
    // Other codes, such as a syscall failure, are errors.
    default:
      m_lastError = openSslError();
      return Status::kError;
  }
}

TlsSession::Status TlsSession::handshake() {
  const int result = SSL_do_handshake(m_ssl.get());
  if (result == 1) {
    m_handshakeDone = true;
    return Status::kOk;
  }
  return status(result);
}

TlsSession::Status TlsSession::read(void* buffer, size_t size, size_t& done) {
  // done is cleared first so that a failed call reports zero bytes moved.
  done = 0;
  const int result = SSL_read_ex(m_ssl.get(), buffer, size, &done);
  return result == 1 ? Status::kOk : status(result);
}

TlsSession::Status TlsSession::write(const void* buffer, size_t size, size_t& done) {
  done = 0;
  const int result = SSL_write_ex(m_ssl.get(), buffer, size, &done);
  return result == 1 ? Status::kOk : status(result);
}

}  // namespace streamkit::rtsp
