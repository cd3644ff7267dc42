/*
 * Parses WWW-Authenticate values into challenges, picks the strongest one the code can answer, and
 * builds Authorization values for Basic and Digest. parseAuthChallenges yields AuthChallenge
 * records with lower-case parameter names and unquoted values. pickChallenge ranks them and
 * returns a copy of the winner. digestAuthorization then needs a DigestRequest describing the
 * request that will carry the header. Digest hashes come from OpenSSL EVP digests and go out as
 * lower-case hex.
 */
#include "rtsp/Authentication.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

#include "rtsp/Base64.h"
#include "rtsp/HeaderText.h"

namespace streamkit::rtsp {

namespace {

bool isTokenCharacter(char c) {
  // Printable ASCII without space, quote, comma, '=' and ';'; leaving out '=' is what splits
  // "realm=x" into name and value.
  return c > ' ' && c < 0x7F && c != '"' && c != ',' && c != '=' && c != ';';
}

std::string toLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Reads a token or a quoted-string at the start of `text` and advances past it.
std::optional<std::string> readValue(std::string_view& text) {
  // In a quoted-string a backslash takes the next character literally, so "a\"b" yields a"b. With
  // no closing quote the function returns nothing and leaves `text` untouched.
  if (!text.empty() && text.front() == '"') {
    std::string value;
    for (size_t i = 1; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) {
        value += text[++i];
      } else if (text[i] == '"') {
        text.remove_prefix(i + 1);
        return value;
      } else {
        value += text[i];
      }
    }
    return std::nullopt;  // unterminated
  }
  size_t length = 0;
  while (length < text.size() && isTokenCharacter(text[length])) ++length;
  // token68 may end in '=' padding
  while (length < text.size() && text[length] == '=') ++length;
  std::string value(text.substr(0, length));
  text.remove_prefix(length);
  return value;
}

void skipBlanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// Inverse of readValue's quoted form: quote and backslash get a backslash in front.
std::string quote(std::string_view value) {
  std::string text = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  return text + "\"";
}

struct DigestAlgorithm {
  const EVP_MD* md;
  bool session;
};

std::optional<DigestAlgorithm> digestAlgorithm(std::string_view name) {
  // An absent algorithm means MD5. The "-sess" variants set `session`, which makes
  // digestAuthorization rehash HA1 with the nonce and cnonce.
  if (name.empty() || equalsIgnoreCase(name, "MD5")) return DigestAlgorithm{EVP_md5(), false};
  if (equalsIgnoreCase(name, "MD5-sess")) return DigestAlgorithm{EVP_md5(), true};
  if (equalsIgnoreCase(name, "SHA-256")) return DigestAlgorithm{EVP_sha256(), false};
  if (equalsIgnoreCase(name, "SHA-256-sess")) return DigestAlgorithm{EVP_sha256(), true};
  return std::nullopt;
}

// Yields 32 hex characters for MD5 and 64 for SHA-256.
std::string hexDigest(const EVP_MD* md, std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, md, nullptr);
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// True when the qop list offers "auth" (qop-options = 1#qop-value, quoted).
bool offersAuth(std::string_view qopList) {
  while (!qopList.empty()) {
    // Each comma-separated entry is trimmed and compared without case: "auth-int, auth" offers
    // auth, while "auth-int" alone does not.
    if (equalsIgnoreCase(trim(nextToken(qopList, ',')), "auth")) return true;
  }
  return false;
}

}  // namespace

std::string AuthChallenge::param(const std::string& name) const {
  const auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

bool AuthChallenge::isDigest() const { return equalsIgnoreCase(scheme, "Digest"); }

bool AuthChallenge::isBasic() const { return equalsIgnoreCase(scheme, "Basic"); }

std::optional<std::vector<AuthChallenge>> parseAuthChallenges(std::string_view text) {
  // Oversized header text is refused before any parsing work.
  if (text.size() > kMaxChallengeText) return std::nullopt;
  std::vector<AuthChallenge> challenges;
  std::string_view rest = trim(text);
  while (!rest.empty()) {
    skipBlanks(rest);
    // Empty list elements such as ", ," are skipped.
    if (!rest.empty() && rest.front() == ',') {
      rest.remove_prefix(1);
      continue;
    }
    // Either "name=value" (a parameter of the current challenge) or a new scheme.
    size_t length = 0;
    while (length < rest.size() && isTokenCharacter(rest[length])) ++length;
    if (length == 0) return std::nullopt;
    const std::string_view word = rest.substr(0, length);
    std::string_view after = rest.substr(length);
    skipBlanks(after);
    // A word followed by '=' counts as a parameter only once a challenge exists to hold it.
    // Otherwise it is taken as a scheme, and the leftover '=' makes the next pass fail.
    const bool isParameter = !after.empty() && after.front() == '=' && !challenges.empty();
    if (!isParameter) {
      if (challenges.size() == kMaxChallenges) return std::nullopt;
      challenges.push_back(AuthChallenge{std::string(word), {}});
      rest = after;
      // token68 form ("Negotiate YWJj=="): a token not followed by "=value"; kept under the empty
      // name
      std::string_view probe = rest;
      size_t probeLength = 0;
      while (probeLength < probe.size() && isTokenCharacter(probe[probeLength])) ++probeLength;
      std::string_view afterProbe = probe.substr(probeLength);
      while (!afterProbe.empty() && afterProbe.front() == '=') afterProbe.remove_prefix(1);
      skipBlanks(afterProbe);
      // The token after a scheme is token68 only if, after its '=' padding and blanks, the text
      // ends or a comma follows. "Negotiate YWJj==" qualifies; in "Digest realm=\"x\"" a value
      // follows the '=', so realm is read as a parameter on the next pass.
      const bool isToken68 =
          probeLength > 0 && probe.substr(probeLength).starts_with('=')
              ? (afterProbe.empty() || afterProbe.front() == ',')
              : probeLength > 0 && (afterProbe.empty() || afterProbe.front() == ',');
      // readValue cannot fail here, because the text starts with a token character, not a quote.
      if (isToken68) challenges.back().params[""] = *readValue(rest);
      continue;
    }
    after.remove_prefix(1);
    skipBlanks(after);
    const auto value = readValue(after);
    if (!value) return std::nullopt;
    // A repeated parameter name overwrites the earlier value.
    challenges.back().params[toLower(word)] = *value;
    rest = after;
    skipBlanks(rest);
    // A value must be followed by a comma or the end, so "realm=x y" is malformed.
    if (!rest.empty() && rest.front() != ',') return std::nullopt;
  }
  // Text holding only blanks or commas yields nothing rather than an empty list.
  if (challenges.empty()) return std::nullopt;
  return challenges;
}

std::string formatAuthChallenge(const AuthChallenge& challenge) {
  std::string text = challenge.scheme;
  bool first = true;
  // The map iterates in name order, so a token68 value (empty name) comes first and the rest
  // follow alphabetically, each value re-quoted.
  for (const auto& [name, value] : challenge.params) {
    text += first ? " " : ", ";
    first = false;
    text += name.empty() ? value : name + "=" + quote(value);
  }
  return text;
}

std::optional<AuthChallenge> pickChallenge(const std::vector<AuthChallenge>& challenges) {
  const AuthChallenge* best = nullptr;
  int bestRank = 0;
  for (const auto& challenge : challenges) {
    int rank = 0;
    // Ranks: SHA-256 digests 3, MD5 digests 2, Basic 1. A Digest challenge needs a nonce, a known
    // algorithm, and a qop that is absent or offers auth. Others rank 0 and never win, and on a
    // tie the earlier challenge is kept.
    if (challenge.isDigest() && !challenge.param("nonce").empty()) {
      const auto algorithm = digestAlgorithm(challenge.param("algorithm"));
      const std::string qop = challenge.param("qop");
      if (algorithm && (qop.empty() || offersAuth(qop)))
        rank = algorithm->md == EVP_sha256() ? 3 : 2;
    } else if (challenge.isBasic()) {
      rank = 1;
    }
    if (rank > bestRank) {
      best = &challenge;
      bestRank = rank;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

std::string basicAuthorization(const Credentials& credentials) {
  return "Basic " + base64Encode(credentials.username + ":" + credentials.password);
}

std::optional<std::string> digestAuthorization(const AuthChallenge& challenge,
                                               const Credentials& credentials,
                                               const DigestRequest& request) {
  const std::string algorithmName = challenge.param("algorithm");
  const auto algorithm = digestAlgorithm(algorithmName);
  const std::string qopOptions = challenge.param("qop");
  if (!algorithm || (!qopOptions.empty() && !offersAuth(qopOptions))) return std::nullopt;
  const bool useQop = !qopOptions.empty();
  const std::string realm = challenge.param("realm");
  const std::string nonce = challenge.param("nonce");
  char nc[9];
  // The nonce count goes out as eight hex digits: 1 becomes "00000001" and 255 becomes "000000ff".
  std::snprintf(nc, sizeof nc, "%08x", request.nonceCount);

  // RFC 7616 section 3.4.2 and 3.4.3
  std::string ha1 =
      hexDigest(algorithm->md, credentials.username + ":" + realm + ":" + credentials.password);
  // The session form mixes in the cnonce even when no qop was offered.
  if (algorithm->session) ha1 = hexDigest(algorithm->md, ha1 + ":" + nonce + ":" + request.cnonce);
  const std::string ha2 = hexDigest(algorithm->md, request.method + ":" + request.uri);
  // With qop the response also hashes nc, the cnonce and "auth"; without it, the RFC 2069 form
  // hashes only HA1, the nonce and HA2.
  const std::string response = useQop
                                   ? hexDigest(algorithm->md, ha1 + ":" + nonce + ":" + nc + ":" +
                                                                  request.cnonce + ":auth:" + ha2)
                                   : hexDigest(algorithm->md, ha1 + ":" + nonce + ":" + ha2);

  std::string text = "Digest username=" + quote(credentials.username) + ", realm=" + quote(realm) +
                     ", nonce=" + quote(nonce) + ", uri=" + quote(request.uri) +
                     ", response=" + quote(response);
  // The algorithm is echoed as the server wrote it, unquoted, and left out when the challenge
  // named none.
  if (!algorithmName.empty()) text += ", algorithm=" + algorithmName;
  // Only qop=auth is ever answered, even when the server listed other values beside it.
  if (useQop) text += ", qop=auth, nc=" + std::string(nc) + ", cnonce=" + quote(request.cnonce);
  if (const std::string opaque = challenge.param("opaque"); !opaque.empty())
    text += ", opaque=" + quote(opaque);
  return text;
}

}  // namespace streamkit::rtsp
