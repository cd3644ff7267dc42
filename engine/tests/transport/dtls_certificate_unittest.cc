/*
 * Checks DtlsCertificate::Generate and CertificateFingerprint against OpenSSL directly. The key
 * must be P-256 and sign its own version-3 certificate, valid from a day back to thirty days
 * ahead. Each generated certificate must have its own key, serial and context. Fingerprints must
 * equal a hex digest of the DER encoding computed here.
 */
#include "transport/dtls_certificate.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace webrtc::internal {
namespace {

// The digest of the DER encoding, computed here without X509_digest.
std::string DerDigestHex(X509* certificate, const EVP_MD* digest) {
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself and returns its length; OPENSSL_free
  // releases it below.
  const int der_length = i2d_X509(certificate, &der);
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(der, static_cast<size_t>(der_length), bytes, &length, digest,
             nullptr);
  OPENSSL_free(der);
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    char hex[4];
    // Upper-case hex pairs joined by colons, so n digest bytes give 3n-1 characters.
    std::snprintf(hex, sizeof(hex), i == 0 ? "%02X" : ":%02X", bytes[i]);
    text += hex;
  }
  return text;
}

// Seconds from now to an ASN.1 time (negative: in the past).
int SecondsFromNow(const ASN1_TIME* time) {
  int days = 0;
  int seconds = 0;
  // A null start time means now. The EXPECT records a failure without ending the test.
  EXPECT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, time), 1);
  return days * 86400 + seconds;
}

TEST(DtlsCertificateTest, IsASelfSignedP256CertificateValidForThirtyDays) {
  const auto certificate = DtlsCertificate::Generate();
  ASSERT_TRUE(certificate);
  EVP_PKEY* key = certificate->private_key();
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
  char group[64] = {};
  size_t group_length = 0;
  ASSERT_EQ(EVP_PKEY_get_group_name(key, group, sizeof(group), &group_length),
            1);
  EXPECT_STREQ(group, "prime256v1");

  X509* x509 = certificate->certificate();
  EXPECT_EQ(X509_verify(x509, key), 1) << "signed by its own key";
  EXPECT_EQ(
      X509_NAME_cmp(X509_get_subject_name(x509), X509_get_issuer_name(x509)),
      0);
  EXPECT_EQ(X509_get_version(x509), X509_VERSION_3);

  const int not_before = SecondsFromNow(X509_get0_notBefore(x509));
  const int not_after = SecondsFromNow(X509_get0_notAfter(x509));
  // notBefore must lie one day back and notAfter thirty days ahead, each within 60 seconds to
  // allow for the time the test takes.
  EXPECT_LE(not_before, -86400 + 60);
  EXPECT_GE(not_before, -86400 - 60);
  EXPECT_GE(not_after, 30 * 86400 - 60);
  EXPECT_LE(not_after, 30 * 86400 + 60);
}

TEST(DtlsCertificateTest, FingerprintIsTheSha256OfTheDerInUpperCaseHex) {
  const auto certificate = DtlsCertificate::Generate();
  ASSERT_TRUE(certificate);
  EXPECT_EQ(certificate->fingerprint_algorithm(), "sha-256");
  EXPECT_EQ(certificate->fingerprint(),
            DerDigestHex(certificate->certificate(), EVP_sha256()));
  // SHA-256 gives 32 bytes: 64 hex digits plus 31 colons is 95 characters, 32 * 3 - 1.
  EXPECT_EQ(certificate->fingerprint().size(), 32u * 3 - 1);
}

TEST(DtlsCertificateTest, EachCertificateHasItsOwnKeyAndSerial) {
  const auto first = DtlsCertificate::Generate();
  const auto second = DtlsCertificate::Generate();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->fingerprint(), second->fingerprint());
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(first->certificate()),
                             X509_get0_serialNumber(second->certificate())),
            0);
  // EVP_PKEY_eq returns 1 only for equal keys, so 0 means the two keys differ.
  EXPECT_EQ(EVP_PKEY_eq(first->private_key(), second->private_key()), 0);
  EXPECT_NE(first->dtls_context(), second->dtls_context());
}

TEST(CertificateFingerprintTest, NamesEachHashOfTheDescriptions) {
  const auto certificate = DtlsCertificate::Generate();
  ASSERT_TRUE(certificate);
  struct Case {
    const char* algorithm;
    const EVP_MD* digest;  // null: unknown, no fingerprint
  };
  const Case cases[] = {
      {"sha-1", EVP_sha1()},
      {"sha-224", EVP_sha224()},
      {"sha-256", EVP_sha256()},
      {"sha-384", EVP_sha384()},
      {"sha-512", EVP_sha512()},
      {"SHA-256", EVP_sha256()},
      {"md5", nullptr},
      {"sha256", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // Names match regardless of case but need the hyphen, so "SHA-256" works and "sha256" does
    // not. Unknown names and a null certificate give an empty string.
    EXPECT_EQ(
        CertificateFingerprint(certificate->certificate(), c.algorithm),
        c.digest ? DerDigestHex(certificate->certificate(), c.digest) : "")
        << c.algorithm;
  }
  EXPECT_EQ(CertificateFingerprint(nullptr, "sha-256"), "");
}

}  // namespace
}  // namespace webrtc::internal
