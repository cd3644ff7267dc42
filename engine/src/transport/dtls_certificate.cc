/*
 * Creates the process's self-signed DTLS identity and hex fingerprints of certificates. Generate
 * makes a P-256 key, a certificate signed with it by SHA-256, and a DTLS context holding both.
 * Only if all three succeed does it wrap them in an immutable shared object whose SHA-256
 * fingerprint is computed once at construction. CertificateFingerprint maps an algorithm name from
 * a description to an OpenSSL digest and formats the digest as colon-separated upper-case hex.
 */
#include "transport/dtls_certificate.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>

#include "rtc_base/logging.h"
#include "transport/dtls_context.h"

namespace webrtc::internal {
namespace {

constexpr long kSecondsPerDay = 24 * 60 * 60;
// Valid from a day ago, so that a peer whose clock runs behind accepts it.
constexpr long kValidBeforeSeconds = kSecondsPerDay;
// Expiry is thirty days after generation, so with the day before, the certificate is valid for 31
// days in all.
constexpr long kValidAfterSeconds = 30 * kSecondsPerDay;
constexpr char kCommonName[] = "WebRTC";

struct BignumDeleter {
  void operator()(BIGNUM* number) const { BN_free(number); }
};

const EVP_MD* DigestByName(const std::string& algorithm) {
  std::string name = algorithm;
  // Lower-cases first so "SHA-256" and "sha-256" both match.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  if (name == "sha-1")
    return EVP_sha1();
  if (name == "sha-224")
    return EVP_sha224();
  if (name == "sha-256")
    return EVP_sha256();
  if (name == "sha-384")
    return EVP_sha384();
  if (name == "sha-512")
    return EVP_sha512();
  return nullptr;
}

// A positive random serial of 63 bits: distinct certificates of one issuer
// name must not share a serial.
bool SetRandomSerial(X509* certificate) {
  uint8_t bytes[8];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1)
    return false;
  // Clearing the top bit of the first, most significant byte keeps the big-endian integer
  // positive, leaving 63 random bits.
  bytes[0] &= 0x7f;
  std::unique_ptr<BIGNUM, BignumDeleter> serial(
      BN_bin2bn(bytes, sizeof(bytes), nullptr));
  return serial &&
         BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) !=
             nullptr;
}

bool SetSelfSignedName(X509* certificate) {
  X509_NAME* name = X509_get_subject_name(certificate);
  // The issuer is set to the same name as the subject, which makes the certificate self-issued.
  return X509_NAME_add_entry_by_txt(
             name, "CN", MBSTRING_UTF8,
             reinterpret_cast<const unsigned char*>(kCommonName), -1, -1,
             0) == 1 &&
         X509_set_issuer_name(certificate, name) == 1;
}

std::unique_ptr<X509, X509Deleter> MakeSelfSignedCertificate(EVP_PKEY* key) {
  std::unique_ptr<X509, X509Deleter> certificate(X509_new());
  // Each step runs only if the previous one succeeded; any failure frees the partial certificate
  // and returns null.
  const bool ok = certificate &&
                  X509_set_version(certificate.get(), X509_VERSION_3) &&
                  SetRandomSerial(certificate.get()) &&
                  SetSelfSignedName(certificate.get()) &&
                  X509_gmtime_adj(X509_getm_notBefore(certificate.get()),
                                  -kValidBeforeSeconds) &&
                  X509_gmtime_adj(X509_getm_notAfter(certificate.get()),
                                  kValidAfterSeconds) &&
                  X509_set_pubkey(certificate.get(), key) == 1 &&
                  X509_sign(certificate.get(), key, EVP_sha256()) > 0;
  if (!ok)
    return nullptr;
  return certificate;
}

}  // namespace

std::shared_ptr<const DtlsCertificate> DtlsCertificate::Generate() {
  std::unique_ptr<EVP_PKEY, EvpPkeyDeleter> key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  std::unique_ptr<X509, X509Deleter> certificate =
      key ? MakeSelfSignedCertificate(key.get()) : nullptr;
  // Filled only when CreateDtlsContext fails; earlier failures fall back to OpenSSL's error queue.
  std::string error;
  std::unique_ptr<SSL_CTX, SslCtxDeleter> context =
      certificate ? CreateDtlsContext(certificate.get(), key.get(), &error)
                  : nullptr;
  if (!context) {
    RTC_LOG(LS_ERROR) << "Cannot make the DTLS certificate: "
                      << (error.empty() ? TakeOpenSslErrors("no detail")
                                        : error);
    return nullptr;
  }
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<const DtlsCertificate>(new DtlsCertificate(
      std::move(key), std::move(certificate), std::move(context)));
}

// certificate_ is declared before fingerprint_, so it is already set when the fingerprint is
// computed.
DtlsCertificate::DtlsCertificate(
    std::unique_ptr<EVP_PKEY, EvpPkeyDeleter> key,
    std::unique_ptr<X509, X509Deleter> certificate,
    std::unique_ptr<SSL_CTX, SslCtxDeleter> dtls_context)
    : key_(std::move(key)),
      certificate_(std::move(certificate)),
      dtls_context_(std::move(dtls_context)),
      fingerprint_(CertificateFingerprint(certificate_.get(), "sha-256")) {}

DtlsCertificate::~DtlsCertificate() = default;

X509* DtlsCertificate::certificate() const {
  return certificate_.get();
}

EVP_PKEY* DtlsCertificate::private_key() const {
  return key_.get();
}

const std::string& DtlsCertificate::fingerprint() const {
  return fingerprint_;
}

SSL_CTX* DtlsCertificate::dtls_context() const {
  return dtls_context_.get();
}

std::string CertificateFingerprint(X509* certificate,
                                   const std::string& algorithm) {
  const EVP_MD* digest = DigestByName(algorithm);
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A null certificate, an unknown algorithm or a failed digest all give an empty string.
  if (!certificate || !digest ||
      X509_digest(certificate, digest, bytes, &length) != 1) {
    return std::string();
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Two hex digits per byte plus a separator: a 32-byte SHA-256 digest yields 95 characters.
  text.reserve(length * 3);
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0)
      text += ':';
    // High nibble first: byte 0x3C becomes "3C".
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace webrtc::internal
