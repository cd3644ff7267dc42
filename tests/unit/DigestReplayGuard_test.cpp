/*
 * Tests the Digest header parser and the replay guard that judges each Authorization header
 * against the request target. parseDigestAuthorization turns a header into a lower-cased
 * name-to-value map. DigestReplayGuard::check parses the header and keeps, per nonce, the highest
 * nonce count seen and when the nonce first appeared. One guard keeps its state across calls, so
 * the steps in each test depend on their order.
 */
#include "DigestReplayGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using Verdict = DigestReplayGuard::Verdict;

// Builds a complete qop=auth header in which only nonce, nc and uri vary, so the other required
// fields are always present.
std::string header(const std::string& nonce, const std::string& nc, const std::string& uri) {
  return "Digest username=\"alice\", realm=\"r\", nonce=\"" + nonce + "\", uri=\"" + uri +
         "\", qop=auth, nc=" + nc + ", cnonce=\"c\", response=\"0123\"";
}

TEST(DigestReplayGuardTest, ParsesQuotedAndBareParametersInAnyCase) {
  // Scheme and parameter names match in any case. A backslash escapes a quote inside a quoted
  // value. Commas inside quotes do not split, and spaces around separators are skipped.
  const auto params = parseDigestAuthorization(
      "DIGEST Username=\"a\\\"b\",uri=\"/x?y=1,2\" , nc=00000001,qop=auth");
  EXPECT_EQ(params.at("username"), "a\"b");
  EXPECT_EQ(params.at("uri"), "/x?y=1,2");
  EXPECT_EQ(params.at("nc"), "00000001");
  EXPECT_EQ(params.at("qop"), "auth");
  EXPECT_TRUE(parseDigestAuthorization("Basic YWxpY2U6cHc=").empty());
}

TEST(DigestReplayGuardTest, NonceCountMustGrowAndUriMatch) {
  DigestReplayGuard guard;
  // Steps run in order on one guard. nc 5 is accepted, then 5 or 1 is replayed. The mismatch at nc
  // 6 does not record 6, because the same nc with the right target is accepted next. n2 keeps its
  // own count. An nc that is short or not hex is malformed, and so is a header without nonce or
  // qop.
  const struct {
    std::string header;
    std::string target;
    Verdict verdict;
  } kSteps[] = {
      {header("n1", "00000005", "/api/version"), "/api/version", Verdict::kAccepted},
      {header("n1", "00000005", "/api/version"), "/api/version", Verdict::kReplayed},
      {header("n1", "00000001", "/api/version"), "/api/version", Verdict::kReplayed},
      {header("n1", "00000006", "/api/version"), "/api/help", Verdict::kUriMismatch},
      {header("n1", "00000006", "/api/version"), "/api/version", Verdict::kAccepted},
      {header("n2", "00000001", "/a?b=c"), "/a?b=c", Verdict::kAccepted},
      {header("n2", "2", "/a?b=c"), "/a?b=c", Verdict::kMalformed},
      {header("n2", "0000000g", "/a?b=c"), "/a?b=c", Verdict::kMalformed},
      {"Digest username=\"alice\", uri=\"/\", nc=00000001", "/", Verdict::kMalformed},
      {"Basic YWxpY2U6cHc=", "/", Verdict::kNotDigest},
  };
  for (const auto& step : kSteps) {
    EXPECT_EQ(guard.check(step.header, step.target), step.verdict) << step.header;
  }
}

TEST(DigestReplayGuardTest, NoncesExpireAndOldestAreForgottenWhenFull) {
  auto now = std::chrono::steady_clock::time_point();
  // The lifetime is 60 s and there is room for two nonces. The lambda reads `now` by reference, so
  // the test moves the clock by hand.
  DigestReplayGuard guard(std::chrono::seconds(60), 2, [&now] { return now; });
  EXPECT_EQ(guard.check(header("n1", "00000001", "/"), "/"), Verdict::kAccepted);
  now += std::chrono::seconds(59);
  EXPECT_EQ(guard.check(header("n1", "00000002", "/"), "/"), Verdict::kAccepted);
  now += std::chrono::seconds(1);
  // Age counts from the first sighting: 59 s still passes, and exactly 60 s is expired.
  EXPECT_EQ(guard.check(header("n1", "00000003", "/"), "/"), Verdict::kExpired);
  // An expired nonce stays refused while it is remembered.
  now += std::chrono::hours(1);
  EXPECT_EQ(guard.check(header("n1", "00000004", "/"), "/"), Verdict::kExpired);
  EXPECT_EQ(guard.check(header("n2", "00000001", "/"), "/"), Verdict::kAccepted);
  // n3 arrives while two nonces are held. n2 is still known afterwards (replayed below), which
  // shows the entry dropped was n1, the oldest.
  EXPECT_EQ(guard.check(header("n3", "00000001", "/"), "/"), Verdict::kAccepted);
  EXPECT_EQ(guard.check(header("n2", "00000001", "/"), "/"), Verdict::kReplayed);
}

}  // namespace
