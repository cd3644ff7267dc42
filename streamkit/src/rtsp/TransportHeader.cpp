/*
 * Parses and formats the RTSP Transport header. parseTransportHeader caps the input length, cuts
 * out the first transport-spec and splits its protocol/profile[/lower-transport] head. It then
 * feeds each ';' parameter to applyParameter, which validates it and fills one TransportHeader
 * field. formatTransportHeader writes the struct back in a fixed order, always with unicast or
 * multicast present.
 */
#include "rtsp/TransportHeader.h"

#include <charconv>
#include <cstdio>

#include "rtsp/HeaderText.h"

namespace streamkit::rtsp {

namespace {

constexpr size_t kMaxAddress = 256;

// Accepts "N" or "N-M", each side trimmed and no larger than max: "5000-5001" gives {5000, 5001}
// and "5000" gives {5000, none}. max is at most 65535 at every call, so the casts to uint16_t keep
// the value.
std::optional<NumberPair> parsePair(std::string_view text, uint64_t max) {
  const size_t dash = text.find('-');
  const auto first = parseDecimal(trim(text.substr(0, dash)), max);
  if (!first) return std::nullopt;
  NumberPair pair{static_cast<uint16_t>(*first), std::nullopt};
  if (dash != std::string_view::npos) {
    const auto second = parseDecimal(trim(text.substr(dash + 1)), max);
    if (!second) return std::nullopt;
    pair.second = static_cast<uint16_t>(*second);
  }
  return pair;
}

std::string formatPair(const NumberPair& pair) {
  std::string text = std::to_string(pair.first);
  if (pair.second) text += "-" + std::to_string(*pair.second);
  return text;
}

// Accepts up to eight hex digits that must fill the whole text: "1A2B3C4D" gives 0x1A2B3C4D.
// Longer text is refused before conversion, and a prefix such as 0x stops from_chars early, so it
// fails the end check.
std::optional<uint32_t> parseSsrc(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// RFC 2326 token characters: what a protocol or profile name may hold.
bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    // Control characters, space, DEL and non-ASCII bytes are refused, as are the separators this
    // parser splits on.
    if (c <= ' ' || c >= 0x7F || c == '"' || c == ',' || c == ';' || c == '=') return false;
  }
  return true;
}

// The first transport-spec: up to the first comma outside double quotes.
std::string_view firstSpec(std::string_view text) {
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    // A comma inside quotes, as in mode="PLAY,RECORD", does not end the spec. After an unbalanced
    // quote, every later comma counts as quoted.
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ',' && !quoted) return text.substr(0, i);
  }
  return text;
}

bool applyParameter(std::string_view name, std::optional<std::string_view> value,
                    TransportHeader& out) {
  // A repeated parameter overwrites the earlier value; unicast and multicast only set the flag, so
  // the last one wins.
  if (equalsIgnoreCase(name, "unicast")) {
    out.multicast = false;
  } else if (equalsIgnoreCase(name, "multicast")) {
    out.multicast = true;
  } else if (equalsIgnoreCase(name, "destination") || equalsIgnoreCase(name, "source")) {
    if (!value) return true;  // "destination" alone is allowed
    // Quotes and commas are refused because formatTransportHeader writes addresses unquoted, where
    // a comma would start a new transport-spec.
    if (value->size() > kMaxAddress || value->find_first_of("\",") != std::string_view::npos)
      return false;
    (equalsIgnoreCase(name, "source") ? out.source : out.destination) = std::string(*value);
  } else if (equalsIgnoreCase(name, "interleaved")) {
    // The assignment happens inside the test: a value that does not parse leaves the field empty
    // and fails the whole header.
    if (!value || !(out.interleaved = parsePair(*value, 255))) return false;
  } else if (equalsIgnoreCase(name, "port")) {
    if (!value || !(out.port = parsePair(*value, 65535))) return false;
  } else if (equalsIgnoreCase(name, "client_port")) {
    if (!value || !(out.clientPort = parsePair(*value, 65535))) return false;
  } else if (equalsIgnoreCase(name, "server_port")) {
    if (!value || !(out.serverPort = parsePair(*value, 65535))) return false;
  } else if (equalsIgnoreCase(name, "ttl")) {
    const auto ttl = value ? parseDecimal(*value, 255) : std::nullopt;
    if (!ttl) return false;
    out.ttl = static_cast<unsigned>(*ttl);
  } else if (equalsIgnoreCase(name, "ssrc")) {
    if (!value || !(out.ssrc = parseSsrc(*value))) return false;
  } else if (equalsIgnoreCase(name, "mode")) {
    if (!value) return false;
    std::string_view mode = *value;
    // Surrounding quotes are removed, so mode="PLAY" and mode=PLAY both store PLAY. Any quote left
    // after that, such as a single leading one, refuses the header.
    if (mode.size() >= 2 && mode.front() == '"' && mode.back() == '"')
      mode = mode.substr(1, mode.size() - 2);
    if (mode.find('"') != std::string_view::npos) return false;
    out.mode = mode;
  }
  // Other parameters (append, layers, ...) do not matter to a playing client.
  return true;
}

}  // namespace

// The comparison ignores case. An empty lower transport means UDP, so it gives false.
bool TransportHeader::usesTcp() const { return equalsIgnoreCase(lowerTransport, "TCP"); }

std::optional<TransportHeader> parseTransportHeader(std::string_view text) {
  if (text.size() > kMaxTransportText) return std::nullopt;
  std::string_view spec = firstSpec(text);
  TransportHeader out;
  std::string_view protocol = trim(nextToken(spec, ';'));
  // transport-protocol "/" profile ["/" lower-transport]
  const size_t firstSlash = protocol.find('/');
  // RTP/AVP/TCP gives firstSlash 3 and secondSlash 7, so protocol is RTP/AVP and lowerTransport is
  // TCP. A head with no slash, or one starting with a slash, is refused.
  if (firstSlash == std::string_view::npos || firstSlash == 0) return std::nullopt;
  const size_t secondSlash = protocol.find('/', firstSlash + 1);
  out.protocol = protocol.substr(0, secondSlash);
  // A protocol ending in its first slash, such as RTP/, has an empty profile and is refused.
  if (out.protocol.size() == firstSlash + 1 || !isToken(out.protocol)) return std::nullopt;
  if (secondSlash != std::string_view::npos) {
    out.lowerTransport = protocol.substr(secondSlash + 1);
    // A fourth segment, as in RTP/AVP/TCP/X, leaves a slash in the lower transport and is refused.
    if (!isToken(out.lowerTransport) || out.lowerTransport.find('/') != std::string::npos)
      return std::nullopt;
  }
  while (!spec.empty()) {
    // Each pass takes the next ';' piece off spec; empty pieces from ";;" or a trailing ';' are
    // skipped.
    const std::string_view parameter = trim(nextToken(spec, ';'));
    if (parameter.empty()) continue;
    const size_t equals = parameter.find('=');
    const std::string_view name = trim(parameter.substr(0, equals));
    std::optional<std::string_view> value;
    // A parameter without '=' passes no value, which applyParameter accepts only for unicast,
    // multicast, destination and names it ignores.
    if (equals != std::string_view::npos) value = trim(parameter.substr(equals + 1));
    if (!applyParameter(name, value, out)) return std::nullopt;
  }
  return out;
}

std::string formatTransportHeader(const TransportHeader& transport) {
  std::string text = transport.protocol;
  if (!transport.lowerTransport.empty()) text += "/" + transport.lowerTransport;
  text += transport.multicast ? ";multicast" : ";unicast";
  if (transport.destination) text += ";destination=" + *transport.destination;
  if (transport.source) text += ";source=" + *transport.source;
  if (transport.interleaved) text += ";interleaved=" + formatPair(*transport.interleaved);
  if (transport.port) text += ";port=" + formatPair(*transport.port);
  if (transport.clientPort) text += ";client_port=" + formatPair(*transport.clientPort);
  if (transport.serverPort) text += ";server_port=" + formatPair(*transport.serverPort);
  if (transport.ttl) text += ";ttl=" + std::to_string(*transport.ttl);
  if (transport.ssrc) {
    char ssrc[9];
    // Writes eight upper-case hex digits with leading zeros, plus room for the terminating NUL:
    // 0xABC becomes 00000ABC.
    std::snprintf(ssrc, sizeof ssrc, "%08X", *transport.ssrc);
    text += ";ssrc=";
    text += ssrc;
  }
  if (!transport.mode.empty()) text += ";mode=\"" + transport.mode + "\"";
  return text;
}

}  // namespace streamkit::rtsp
