#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "transport/dtls_certificate.h"

namespace webrtc::internal {

// Judges the certificate a peer presents during a DTLS handshake. Peers use
// self-signed certificates: what counts is that the certificate is the one
// the peer's description named by its fingerprint.
class DtlsPeerCertificateVerifier {
 public:
  virtual bool VerifyPeerCertificate(X509* certificate) = 0;

 protected:
  ~DtlsPeerCertificateVerifier() = default;
};

// The DTLS 1.2 context of one identity, for either role: DTLS-SRTP profiles
// that browsers offer (GCM first), cipher suites browsers negotiate, peer
// certificates required and judged by the verifier of each SSL, no session
// resumption (a resumed session would skip the certificate check).
std::unique_ptr<SSL_CTX, SslCtxDeleter> CreateDtlsContext(X509* certificate,
                                                          EVP_PKEY* key,
                                                          std::string* error);

// Makes `verifier` the judge of the peer certificate of `ssl` (which must
// come from a context made by CreateDtlsContext). It must outlive the SSL.
void SetPeerCertificateVerifier(SSL* ssl,
                                DtlsPeerCertificateVerifier* verifier);

// The text of OpenSSL's error queue of this thread (emptied), or `fallback`.
std::string TakeOpenSslErrors(const std::string& fallback);

}  // namespace webrtc::internal
