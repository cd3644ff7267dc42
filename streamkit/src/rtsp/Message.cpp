/*
 * Parses one RTSP or HTTP message from the front of a byte stream and writes messages back out.
 * parseMessage first finds the blank line that ends the head, then reads the start line, the
 * header lines and Content-Length bytes of body. kNeedMore asks the caller to call again once the
 * input has grown; kDone reports how many bytes to drop. serializeMessage writes the fields back
 * without adding or checking any header.
 */
#include "rtsp/Message.h"

#include "rtsp/HeaderText.h"

namespace streamkit::rtsp {

namespace {

ParseResult malformed(std::string error) {
  return ParseResult{ParseStatus::kMalformed, 0, std::move(error)};
}

// Finds the end of the head: the blank line. Returns the offset just after it.
std::optional<size_t> findHeadEnd(std::string_view input) {
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] != '\n') continue;
    // Both "\n\n" and "\n\r\n" end the head, so a head ending in "\r\n\r\n" ends just after the
    // fourth of those bytes.
    if (i + 1 < input.size() && input[i + 1] == '\n') return i + 2;
    if (i + 2 < input.size() && input[i + 1] == '\r' && input[i + 2] == '\n') return i + 3;
  }
  return std::nullopt;
}

// field-name = token (RFC 7230 section 3.2)
bool isHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (c <= ' ' || c >= 0x7F || c == ':') return false;
  }
  return true;
}

bool isVersion(std::string_view word) {
  // The 16-byte limit caps how long a word taken as a version may be.
  return (word.starts_with("RTSP/") || word.starts_with("HTTP/")) && word.size() <= 16;
}

bool parseStartLine(std::string_view line, Message& out, std::string& error) {
  if (line.size() > kMaxStartLine) {
    error = "start line of " + std::to_string(line.size()) + " bytes is too long";
    return false;
  }
  std::string_view rest = line;
  const std::string_view first = nextToken(rest, ' ');
  if (isVersion(first)) {
    const std::string_view code = nextToken(rest, ' ');
    const auto status = parseDecimal(code, 999);
    // Exactly three digits, from 100 up: "200" passes, while "099" and "2000" fail.
    if (code.size() != 3 || !status || *status < 100) {
      // The code is cut to 16 bytes so a huge token cannot swell the error text.
      error = "bad status code \"" + std::string(code.substr(0, 16)) + "\"";
      return false;
    }
    out.isResponse = true;
    out.version = first;
    out.statusCode = static_cast<int>(*status);
    out.reason = trim(rest);
    return true;
  }
  const std::string_view uri = nextToken(rest, ' ');
  const std::string_view version = trim(rest);
  // A request needs a method of 1 to 64 bytes, a URI and a version: "OPTIONS * RTSP/1.0" yields
  // method OPTIONS and URI *.
  if (first.empty() || first.size() > kMaxMethod || uri.empty() || !isVersion(version)) {
    error = "bad start line";
    return false;
  }
  out.isResponse = false;
  out.method = first;
  out.uri = uri;
  out.version = version;
  return true;
}

}  // namespace

std::optional<std::string_view> Message::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::vector<std::string_view> Message::allHeaders(std::string_view name) const {
  std::vector<std::string_view> found;
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) found.emplace_back(value);
  }
  return found;
}

ParseResult parseMessage(std::string_view input, Message& out) {
  // Resets `out` so no field from an earlier parse survives, whatever this call returns.
  out = Message();
  const auto headEnd = findHeadEnd(input);
  if (!headEnd) {
    // Without a blank line the head may still be arriving; only input longer than kMaxHead is
    // given up as malformed.
    if (input.size() > kMaxHead)
      return malformed("message head exceeds " + std::to_string(kMaxHead) + " bytes");
    return ParseResult{};
  }
  if (*headEnd > kMaxHead)
    return malformed("message head exceeds " + std::to_string(kMaxHead) + " bytes");

  std::string_view head = input.substr(0, *headEnd);
  std::string error;
  // Trimming the start line also strips the CR of a CRLF line end.
  if (!parseStartLine(trim(nextToken(head, '\n')), out, error)) return malformed(error);

  while (!head.empty()) {
    std::string_view line = nextToken(head, '\n');
    // Strips the CR of CRLF ends; the empty line that closes the head is then skipped.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.front() == ' ' || line.front() == '\t') {
      if (out.headers.empty()) return malformed("continuation line before any header");
      std::string& value = out.headers.back().second;
      const std::string_view more = trim(line);
      // Continuations join with one space: "Session: 12" followed by "  ;timeout=60" gives "12
      // ;timeout=60".
      if (!value.empty() && !more.empty()) value += ' ';
      value += more;
      continue;
    }
    const size_t colon = line.find(':');
    // Names are trimmed before the check, so "CSeq :" is accepted under the name CSeq.
    if (colon == std::string_view::npos || !isHeaderName(trim(line.substr(0, colon)))) {
      return malformed("header line without a name");
    }
    if (out.headers.size() == kMaxHeaderCount)
      return malformed("more than " + std::to_string(kMaxHeaderCount) + " headers");
    out.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                             std::string(trim(line.substr(colon + 1))));
  }

  size_t bodyLength = 0;
  // Only the first Content-Length counts. Without one the body is empty and the message ends at
  // the blank line.
  if (const auto length = out.header("Content-Length")) {
    const auto value = parseDecimal(trim(*length), kMaxBody);
    if (!value)
      return malformed("bad or too large Content-Length \"" + std::string(length->substr(0, 32)) +
                       "\"");
    bodyLength = *value;
  }
  // While the body is still arriving the result is kNeedMore; the next call parses the whole
  // message again from the start.
  if (input.size() - *headEnd < bodyLength) return ParseResult{};
  out.body = input.substr(*headEnd, bodyLength);
  return ParseResult{ParseStatus::kDone, *headEnd + bodyLength, {}};
}

std::string serializeMessage(const Message& message) {
  std::string text;
  if (message.isResponse) {
    text =
        message.version + " " + std::to_string(message.statusCode) + " " + message.reason + "\r\n";
  } else {
    text = message.method + " " + message.uri + " " + message.version + "\r\n";
  }
  for (const auto& [name, value] : message.headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  text += message.body;
  return text;
}

}  // namespace streamkit::rtsp
