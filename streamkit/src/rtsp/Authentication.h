#pragma once

// HTTP authentication as RTSP uses it (RFC 7235 framing, RFC 7617 Basic, RFC 2617/7616 Digest).
//
//   WWW-Authenticate = 1#challenge
//   challenge        = auth-scheme [ 1*SP ( token68 / #auth-param ) ]
//   auth-param       = token "=" ( token / quoted-string )
//
// Digest parameters may come in any order. Supported: algorithm MD5, MD5-sess, SHA-256 and
// SHA-256-sess; qop "auth" (or none, the RFC 2069 form); opaque is echoed back.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace streamkit::rtsp {

inline constexpr size_t kMaxChallengeText = 4096;
inline constexpr size_t kMaxChallenges = 8;

struct AuthChallenge {
  std::string scheme;                         // "Digest", "Basic" ... as written
  std::map<std::string, std::string> params;  // names in lower case, values unquoted
  bool operator==(const AuthChallenge&) const = default;

  std::string param(const std::string& name) const;
  bool isDigest() const;
  bool isBasic() const;
};

// All challenges of one WWW-Authenticate value; nothing when it is malformed.
std::optional<std::vector<AuthChallenge>> parseAuthChallenges(std::string_view text);
std::string formatAuthChallenge(const AuthChallenge& challenge);

// The challenge to answer among all those received: a Digest one we can compute (SHA-256 before
// MD5) wins over Basic.
std::optional<AuthChallenge> pickChallenge(const std::vector<AuthChallenge>& challenges);

struct Credentials {
  std::string username;
  std::string password;
};

// "Basic <base64(user:password)>".
std::string basicAuthorization(const Credentials& credentials);

struct DigestRequest {
  std::string method;  // "DESCRIBE", "SETUP" ...
  std::string uri;     // the Request-URI of the request that carries the header
  std::string cnonce;  // client nonce (hex text), used with qop=auth
  unsigned nonceCount = 1;
};

// The Authorization value for a Digest challenge; nothing when its algorithm or qop is not one
// we support.
std::optional<std::string> digestAuthorization(const AuthChallenge& challenge,
                                               const Credentials& credentials,
                                               const DigestRequest& request);

}  // namespace streamkit::rtsp
