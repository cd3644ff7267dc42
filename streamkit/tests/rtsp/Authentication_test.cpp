/*
 * Tests the RTSP authentication helpers. parseAuthChallenges splits a challenge header value into
 * challenges, pickChallenge chooses one the client can answer, and digestAuthorization or
 * basicAuthorization builds the answer. Parsing must accept parameters in any order, quoted or
 * bare values with escapes, and several challenges in one value, and its results must round-trip
 * through formatAuthChallenge.
 */
#include "rtsp/Authentication.h"

#include <gtest/gtest.h>

#include "rtsp/Base64.h"

namespace streamkit::rtsp {
namespace {

TEST(AuthenticationTest, ParsesChallengesInAnyParameterOrder) {
  struct Case {
    const char* text;
    size_t count;
    std::string scheme;
    std::string realm;
    std::string nonce;
  };
  // Cases cover an escaped quote inside realm, a bare nonce, a qop list without spaces, and a
  // Basic challenge followed by a Digest one. Only the first challenge's fields are compared.
  const Case cases[] = {
      {"Digest realm=\"GStreamer RTSP Server\", nonce=\"abc\"", 1, "Digest",
       "GStreamer RTSP Server", "abc"},
      {"Digest nonce=\"n1\", qop=\"auth\", realm=\"cam\", opaque=\"o\", algorithm=MD5", 1, "Digest",
       "cam", "n1"},
      {"Digest qop=\"auth,auth-int\",realm=\"a\\\"b\",nonce=n2", 1, "Digest", "a\"b", "n2"},
      {"Basic realm=\"x\"", 1, "Basic", "x", ""},
      {"Basic realm=\"x\", Digest realm=\"y\", nonce=\"z\"", 2, "Basic", "x", ""},
  };
  for (const auto& c : cases) {
    const auto challenges = parseAuthChallenges(c.text);
    ASSERT_TRUE(challenges) << c.text;
    ASSERT_EQ(challenges->size(), c.count) << c.text;
    EXPECT_EQ(challenges->front().scheme, c.scheme) << c.text;
    EXPECT_EQ(challenges->front().param("realm"), c.realm) << c.text;
    EXPECT_EQ(challenges->front().param("nonce"), c.nonce) << c.text;
    // Formatting each challenge and parsing it again must give equal challenges, so
    // formatAuthChallenge has to quote and escape values again.
    std::vector<AuthChallenge> reparsed;
    for (const auto& challenge : *challenges) {
      const auto again = parseAuthChallenges(formatAuthChallenge(challenge));
      ASSERT_TRUE(again) << c.text;
      reparsed.insert(reparsed.end(), again->begin(), again->end());
    }
    EXPECT_EQ(reparsed, *challenges) << c.text;
  }
  // Rejected: empty text, parameters with no scheme, an unclosed quote, and two parameters not
  // separated by a comma.
  for (const char* text :
       {"", "realm=\"x\"", "Digest realm=\"unterminated", "Digest realm=\"x\" nonce=\"y\""}) {
    EXPECT_FALSE(parseAuthChallenges(text)) << text;
  }
}

TEST(AuthenticationTest, PrefersDigestAndSkipsWhatItCannotAnswer) {
  auto pick = [](const char* text) { return pickChallenge(*parseAuthChallenges(text)); };
  // Digest wins over Basic even when it is listed second.
  EXPECT_TRUE(pick("Basic realm=\"x\", Digest realm=\"y\", nonce=\"z\"")->isDigest());
  // A Digest challenge with an algorithm or a qop the client cannot compute falls back to Basic.
  EXPECT_TRUE(
      pick("Digest realm=\"y\", nonce=\"z\", algorithm=SHA-512-256, Basic realm=\"x\"")->isBasic());
  EXPECT_TRUE(
      pick("Digest realm=\"y\", nonce=\"z\", qop=\"auth-int\", Basic realm=\"x\"")->isBasic());
  // Of two usable Digest challenges, the SHA-256 one is chosen over the one with no algorithm.
  EXPECT_EQ(
      pick("Digest realm=\"y\", nonce=\"z\", Digest realm=\"y\", nonce=\"w\", algorithm=SHA-256")
          ->param("algorithm"),
      "SHA-256");
  // With no supported scheme, pickChallenge returns nothing.
  EXPECT_FALSE(pick("Negotiate abc=="));
}

// Worked examples of RFC 2617 section 3.5 and RFC 7616 section 3.9.1.
TEST(AuthenticationTest, ComputesDigestResponsesOfTheRfcExamples) {
  const auto rfc2617 = parseAuthChallenges(
      "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
      "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
  // A fixed client nonce and count 1 make the response reproducible; nc appears as eight hex
  // digits.
  const auto answer = digestAuthorization(rfc2617->front(), Credentials{"Mufasa", "Circle Of Life"},
                                          DigestRequest{"GET", "/dir/index.html", "0a4f113b", 1});
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos)
      << *answer;
  EXPECT_NE(answer->find("qop=auth, nc=00000001, cnonce=\"0a4f113b\""), std::string::npos)
      << *answer;
  EXPECT_NE(answer->find("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""), std::string::npos)
      << *answer;

  const char* rfc7616 =
      "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=%s, "
      "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
      "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
  const DigestRequest request{"GET", "/dir/index.html",
                              "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", 1};
  // Expected responses for the same request under two algorithms. The password differs in case
  // from the first example, matching its own reference.
  const std::pair<const char*, const char*> examples[] = {
      {"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
      {"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
  };
  for (const auto& [algorithm, response] : examples) {
    char text[512];
    // The algorithm name is substituted into the challenge template.
    std::snprintf(text, sizeof text, rfc7616, algorithm);
    const auto digest = digestAuthorization(parseAuthChallenges(text)->front(),
                                            {"Mufasa", "Circle of Life"}, request);
    ASSERT_TRUE(digest) << algorithm;
    EXPECT_NE(digest->find(std::string("response=\"") + response + "\""), std::string::npos)
        << *digest;
  }
}

TEST(AuthenticationTest, AnswersWithoutQopInTheOldForm) {
  // RFC 2069: response = H(H(A1):nonce:H(A2)), no cnonce or nc.
  const auto challenge = parseAuthChallenges("Digest realm=\"r\", nonce=\"n\"")->front();
  // Without qop, the answer still carries the request URI but no qop or cnonce.
  const auto answer =
      digestAuthorization(challenge, {"u", "p"}, {"DESCRIBE", "rtsp://h/s", "c", 1});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->find("qop"), std::string::npos);
  EXPECT_EQ(answer->find("cnonce"), std::string::npos);
  EXPECT_NE(answer->find("uri=\"rtsp://h/s\""), std::string::npos);
}

TEST(AuthenticationTest, EncodesBasicCredentials) {
  // The value is user:password in base64 after the scheme word.
  EXPECT_EQ(basicAuthorization({"Aladdin", "open sesame"}), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(base64Encode(""), "");
  // One and two leftover octets get two and one padding characters.
  EXPECT_EQ(base64Encode("f"), "Zg==");
  EXPECT_EQ(base64Encode("fo"), "Zm8=");
  EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
}

}  // namespace
}  // namespace streamkit::rtsp
