/*
 * Converts between one ICE candidate attribute line and a cricket::Candidate. ParseCandidate trims
 * line ends and an "a=" prefix, rejects control characters, and splits the rest on spaces. It
 * checks the eight fixed fields in order, then hands the remaining name/value pairs to
 * ParseExtensions. Any failure records one reason through Fail and yields nothing.
 * SerializeCandidate writes the fields back in the parser's order.
 */
#include "pc/candidate_parser.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace webrtc::internal {
namespace {

constexpr std::string_view kCandidatePrefix = "candidate:";
constexpr size_t kMaxCandidateLength = 2048;
constexpr size_t kMaxTokens = 64;

std::vector<std::string_view> SplitOnSpaces(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t pos = 0;
  // Stops once it holds kMaxTokens + 1 tokens, which is enough for the caller to see the limit was
  // passed without splitting the whole line. Runs of spaces produce no empty tokens.
  while (pos < text.size() && tokens.size() <= kMaxTokens) {
    while (pos < text.size() && text[pos] == ' ')
      ++pos;
    if (pos == text.size())
      break;
    // find returns npos when no space follows, and min clamps it to the end. For "a b" at pos 2,
    // end becomes 3 and the token is "b".
    const size_t end = std::min(text.find(' ', pos), text.size());
    tokens.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return tokens;
}

template <typename T>
bool ParseNumber(std::string_view text, T* value) {
  if (text.empty())
    return false;
  const auto result =
      std::from_chars(text.data(), text.data() + text.size(), *value);
  // Succeeds only when from_chars consumed the whole text and the value fit T. "12x", "+1" and
  // out-of-range numbers fail, while "-5" parses for a signed T.
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

std::string ToLower(std::string_view text) {
  std::string lower(text);
  std::transform(
      lower.begin(), lower.end(), lower.begin(),
      [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool IsValidAddress(std::string_view address) {
  if (address.empty() || address.size() > 255)
    return false;
  // IPv4, IPv6 (hex digits, ':' and '.') or a host name (mDNS names end in
  // ".local").
  return std::all_of(address.begin(), address.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == ':' || c == '-' || c == '_' ||
           c == '%';
  });
}

// Always returns false, so callers can write return Fail(...). error may be null, in which case
// the reason is dropped.
bool Fail(std::string* error, std::string reason) {
  if (error)
    *error = std::move(reason);
  return false;
}

bool ParseExtensions(const std::vector<std::string_view>& tokens,
                     size_t first,
                     cricket::Candidate* candidate,
                     std::string* error) {
  // The caller guarantees at least 8 tokens, so the subtraction cannot wrap. An odd count means a
  // name without a value.
  if ((tokens.size() - first) % 2 != 0)
    return Fail(error, "Odd number of extension tokens");
  // A repeated name overwrites the earlier value. Fields set before a later failure land in a
  // candidate the caller then discards.
  for (size_t i = first; i < tokens.size(); i += 2) {
    const std::string_view name = tokens[i];
    const std::string_view value = tokens[i + 1];
    if (name == "raddr") {
      if (!IsValidAddress(value))
        return Fail(error, "Invalid raddr");
      candidate->related_address = std::string(value);
    } else if (name == "rport") {
      // A number that parses but lies outside 0-65535 is still rejected.
      if (!ParseNumber(value, &candidate->related_port) ||
          candidate->related_port < 0 || candidate->related_port > 65535) {
        return Fail(error, "Invalid rport");
      }
    } else if (name == "tcptype") {
      if (value != "active" && value != "passive" && value != "so") {
        return Fail(error, "Invalid TCP candidate type");
      }
      candidate->tcptype = std::string(value);
    } else if (name == "generation") {
      if (!ParseNumber(value, &candidate->generation))
        return Fail(error, "Invalid generation");
    } else if (name == "ufrag") {
      // The ufrag value is stored without any check.
      candidate->username = std::string(value);
    } else if (name == "network-id") {
      if (!ParseNumber(value, &candidate->network_id))
        return Fail(error, "Invalid network-id");
    } else if (name == "network-cost") {
      if (!ParseNumber(value, &candidate->network_cost))
        return Fail(error, "Invalid network-cost");
    }
    // Other extensions are allowed and ignored.
  }
  return true;
}

}  // namespace

std::optional<cricket::Candidate> ParseCandidate(std::string_view line,
                                                 std::string* error) {
  // Length is checked before trimming, so trailing CR/LF count toward the 2048-byte limit.
  if (line.size() > kMaxCandidateLength) {
    Fail(error, "Candidate line too long");
    return std::nullopt;
  }
  // Strips any number of trailing CR and LF bytes, in any mix.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  if (line.starts_with("a="))
    line.remove_prefix(2);
  // One line of text: a line end or another control character inside is
  // malformed.
  if (std::any_of(line.begin(), line.end(),
                  [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    Fail(error, "Control character in the candidate line");
    return std::nullopt;
  }
  if (!line.starts_with(kCandidatePrefix)) {
    Fail(error, "Expected \"candidate:\"");
    return std::nullopt;
  }
  line.remove_prefix(kCandidatePrefix.size());
  const std::vector<std::string_view> tokens = SplitOnSpaces(line);
  // Exactly 65 tokens means the split stopped early, because the line had more than 64 fields.
  if (tokens.size() > kMaxTokens) {
    Fail(error, "Too many candidate fields");
    return std::nullopt;
  }
  if (tokens.size() < 8 || tokens[6] != "typ") {
    Fail(error, "Expected at least 8 fields ending with \"typ <type>\"");
    return std::nullopt;
  }
  cricket::Candidate candidate;
  candidate.foundation = std::string(tokens[0]);
  // The transport is compared and stored in lowercase, so "UDP" is kept as "udp". The candidate
  // type is case-sensitive.
  const std::string protocol = ToLower(tokens[2]);
  const std::string type(tokens[7]);
  // Checks run in field order and only the first failure is reported. Component, priority and port
  // are written into candidate as they parse.
  if (!ParseNumber(tokens[1], &candidate.component) ||
      candidate.component < 1 || candidate.component > 256) {
    Fail(error, "Invalid component");
  } else if (protocol != "udp" && protocol != "tcp" && protocol != "ssltcp") {
    Fail(error, "Unsupported transport type");
  } else if (!ParseNumber(tokens[3], &candidate.priority)) {
    Fail(error, "Invalid priority");
  } else if (!IsValidAddress(tokens[4])) {
    Fail(error, "Invalid connection address");
  } else if (!ParseNumber(tokens[5], &candidate.port) || candidate.port < 0 ||
             candidate.port > 65535) {
    Fail(error, "Invalid port");
  } else if (type != "host" && type != "srflx" && type != "prflx" &&
             type != "relay") {
    Fail(error, "Unsupported candidate type");
  } else {
    // Text fields are copied only after every fixed check passes. Extensions then write straight
    // into the same candidate.
    candidate.protocol = protocol;
    candidate.address = std::string(tokens[4]);
    candidate.type = type;
    if (ParseExtensions(tokens, 8, &candidate, error))
      return candidate;
  }
  return std::nullopt;
}

// Field order matches the parser's. generation is always written, even when 0. rport appears only
// together with raddr, so a parsed rport without raddr is not written back. The other extensions
// are written only when non-empty or non-zero.
std::string SerializeCandidate(const cricket::Candidate& c) {
  std::string text = std::string(kCandidatePrefix) + c.foundation + " " +
                     std::to_string(c.component) + " " + c.protocol + " " +
                     std::to_string(c.priority) + " " + c.address + " " +
                     std::to_string(c.port) + " typ " + c.type;
  if (!c.related_address.empty()) {
    text += " raddr " + c.related_address + " rport " +
            std::to_string(c.related_port);
  }
  if (!c.tcptype.empty())
    text += " tcptype " + c.tcptype;
  text += " generation " + std::to_string(c.generation);
  if (!c.username.empty())
    text += " ufrag " + c.username;
  if (c.network_id != 0)
    text += " network-id " + std::to_string(c.network_id);
  if (c.network_cost != 0)
    text += " network-cost " + std::to_string(c.network_cost);
  return text;
}

}  // namespace webrtc::internal
