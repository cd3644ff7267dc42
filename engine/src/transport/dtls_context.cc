#include "transport/dtls_context.h"

#include <openssl/err.h>
#include <openssl/x509.h>

namespace webrtc::internal {
namespace {

// Ciphers with forward secrecy and AEAD that browsers offer and accept over
// DTLS 1.2; the RSA ones serve peers that present an RSA certificate when we
// are the client.
constexpr char kCipherList[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr char kGroups[] = "X25519:P-256:P-384";
// RFC 5764 profiles in our order of preference (a server picks by its own).
constexpr char kSrtpProfiles[] = "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80";

int VerifierIndex() {
  static const int index =
      SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Replaces OpenSSL's chain verification: a self-signed certificate is
// expected, and the verifier compares it with the announced fingerprint.
// Returning 0 aborts the handshake with a bad_certificate alert.
int VerifyPeerCertificate(X509_STORE_CTX* store, void* /*arg*/) {
  SSL* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  X509* certificate = X509_STORE_CTX_get0_cert(store);
  auto* verifier = ssl ? static_cast<DtlsPeerCertificateVerifier*>(
                             SSL_get_ex_data(ssl, VerifierIndex()))
                       : nullptr;
  if (verifier && certificate && verifier->VerifyPeerCertificate(certificate)) {
    return 1;
  }
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

}  // namespace

std::unique_ptr<SSL_CTX, SslCtxDeleter> CreateDtlsContext(X509* certificate,
                                                          EVP_PKEY* key,
                                                          std::string* error) {
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, SslCtxDeleter> context(SSL_CTX_new(DTLS_method()));
  const bool ok =
      context &&
      SSL_CTX_set_min_proto_version(context.get(), DTLS1_2_VERSION) == 1 &&
      SSL_CTX_use_certificate(context.get(), certificate) == 1 &&
      SSL_CTX_use_PrivateKey(context.get(), key) == 1 &&
      SSL_CTX_check_private_key(context.get()) == 1 &&
      SSL_CTX_set_cipher_list(context.get(), kCipherList) == 1 &&
      SSL_CTX_set1_groups_list(context.get(), kGroups) == 1 &&
      // Unlike every other OpenSSL call, 0 means success here.
      SSL_CTX_set_tlsext_use_srtp(context.get(), kSrtpProfiles) == 0;
  if (!ok) {
    if (error)
      *error = TakeOpenSslErrors("cannot make the DTLS context");
    return nullptr;
  }
  SSL_CTX_set_options(context.get(), SSL_OP_NO_QUERY_MTU | SSL_OP_NO_TICKET |
                                         SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);
  SSL_CTX_set_mode(context.get(), SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_read_ahead(context.get(), 1);
  // A server asks for the client's certificate and refuses a client without
  // one; a client fails when its verification fails.
  SSL_CTX_set_verify(context.get(),
                     SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                     nullptr);
  SSL_CTX_set_cert_verify_callback(context.get(), VerifyPeerCertificate,
                                   nullptr);
  return context;
}

void SetPeerCertificateVerifier(SSL* ssl,
                                DtlsPeerCertificateVerifier* verifier) {
  SSL_set_ex_data(ssl, VerifierIndex(), verifier);
}

std::string TakeOpenSslErrors(const std::string& fallback) {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof(buffer));
    text += (text.empty() ? "" : "; ") + std::string(buffer);
  }
  return text.empty() ? fallback : text;
}

}  // namespace webrtc::internal
