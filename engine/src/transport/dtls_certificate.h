#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace webrtc::internal {

struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct EvpPkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct SslCtxDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// The process's DTLS identity: a self-signed ECDSA P-256 certificate (valid
// for 30 days from its making) and its SHA-256 fingerprint, as the
// "a=fingerprint" line of a description gives it. Made once, shared by every
// connection. Immutable after Generate, so any thread may read it.
class DtlsCertificate {
 public:
  static std::shared_ptr<const DtlsCertificate> Generate();
  ~DtlsCertificate();

  DtlsCertificate(const DtlsCertificate&) = delete;
  DtlsCertificate& operator=(const DtlsCertificate&) = delete;

  X509* certificate() const;
  EVP_PKEY* private_key() const;
  std::string fingerprint_algorithm() const { return "sha-256"; }
  // "AB:CD:..." (upper-case hex, colon separated).
  const std::string& fingerprint() const;
  // The DTLS context of this identity, shared by every DtlsTransport that
  // uses it (one per connection would cost memory for each viewer).
  SSL_CTX* dtls_context() const;

 private:
  DtlsCertificate(std::unique_ptr<EVP_PKEY, EvpPkeyDeleter> key,
                  std::unique_ptr<X509, X509Deleter> certificate,
                  std::unique_ptr<SSL_CTX, SslCtxDeleter> dtls_context);

  // The context holds references of its own to the key and the certificate.
  std::unique_ptr<EVP_PKEY, EvpPkeyDeleter> key_;
  std::unique_ptr<X509, X509Deleter> certificate_;
  std::unique_ptr<SSL_CTX, SslCtxDeleter> dtls_context_;
  std::string fingerprint_;
};

// "AB:CD:..." of a certificate with the named algorithm ("sha-1", "sha-224",
// "sha-256", "sha-384", "sha-512", in any case); empty for an unknown
// algorithm.
std::string CertificateFingerprint(X509* certificate,
                                   const std::string& algorithm);

}  // namespace webrtc::internal
