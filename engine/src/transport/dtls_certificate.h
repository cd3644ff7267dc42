#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace webrtc::internal {

// The process's DTLS identity: a self-signed ECDSA P-256 certificate (valid
// for 30 days from its making) and its SHA-256 fingerprint, as the "a=fingerprint"
// line of a description gives it. Made once, shared by every connection.
class DtlsCertificate {
 public:
  static std::shared_ptr<const DtlsCertificate> Generate();
  ~DtlsCertificate();

  X509* certificate() const;
  EVP_PKEY* private_key() const;
  std::string fingerprint_algorithm() const { return "sha-256"; }
  // "AB:CD:..." (upper-case hex, colon separated).
  const std::string& fingerprint() const;
};

// "AB:CD:..." of a certificate with the named algorithm ("sha-256", "sha-1",
// "sha-384", "sha-512"); empty for an unknown algorithm.
std::string CertificateFingerprint(X509* certificate,
                                   const std::string& algorithm);

}  // namespace webrtc::internal
