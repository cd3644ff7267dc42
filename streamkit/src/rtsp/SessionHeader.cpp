#include "rtsp/SessionHeader.h"

#include "rtsp/HeaderText.h"

namespace streamkit::rtsp {

namespace {

// Printable, without the separators of the header itself. Servers use more than the RFC's
// "safe" set (some send '=' or '/'), so only what would break the header is refused.
bool isIdCharacter(char c) { return c > ' ' && c < 0x7F && c != ';' && c != ',' && c != '"'; }

}  // namespace

std::optional<SessionHeader> parseSessionHeader(std::string_view text) {
  std::string_view rest = text;
  const std::string_view id = trim(nextToken(rest, ';'));
  if (id.empty() || id.size() > kMaxSessionId) return std::nullopt;
  for (const char c : id) {
    if (!isIdCharacter(c)) return std::nullopt;
  }
  SessionHeader session{std::string(id), std::nullopt};
  while (!rest.empty()) {
    const std::string_view parameter = trim(nextToken(rest, ';'));
    const size_t equals = parameter.find('=');
    if (equals == std::string_view::npos ||
        !equalsIgnoreCase(trim(parameter.substr(0, equals)), "timeout"))
      continue;
    // A bad timeout is ignored: the id is what matters, and no keep-alive depends on it.
    if (const auto seconds = parseDecimal(trim(parameter.substr(equals + 1)), 86400 * 365)) {
      session.timeoutSeconds = static_cast<unsigned>(*seconds);
    }
  }
  return session;
}

std::string formatSessionHeader(const SessionHeader& session) {
  std::string text = session.id;
  if (session.timeoutSeconds) text += ";timeout=" + std::to_string(*session.timeoutSeconds);
  return text;
}

}  // namespace streamkit::rtsp
