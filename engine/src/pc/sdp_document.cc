/*
 * Parses session description text into session-level lines and media sections, checking the line
 * syntax and the attributes the engine depends on, and writes the document back out. Parse splits
 * the text on newlines and strips any trailing CR. It enforces the v=, o=, s= order and requires a
 * t-line before any m-line. Each later line goes either to the session or to the most recent media
 * section. A media section keeps its m-line as parsed fields and its other lines verbatim, and
 * accessors such as Codecs, Direction and Msid read those lines on demand. ToString rebuilds the
 * text with CRLF endings.
 */
#include "pc/sdp_document.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "pc/candidate_parser.h"

namespace webrtc::internal {
namespace {

// Size bounds on the input: text over 256 KiB, more than 4096 lines or more than 64 media sections
// is rejected.
constexpr size_t kMaxSdpLength = 256 * 1024;
constexpr size_t kMaxLines = 4096;
constexpr size_t kMaxMediaSections = 64;

// Empty pieces are kept. Splitting "a,,b" on ',' gives "a", "", "b", and an empty text gives one
// empty piece.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (true) {
    const size_t end = text.find(separator, pos);
    parts.push_back(
        text.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos)
      break;
    pos = end + 1;
  }
  return parts;
}

// Collapses runs of spaces. Only ' ' separates tokens, so tabs stay inside a token.
std::vector<std::string_view> Tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (std::string_view token : Split(text, ' ')) {
    if (!token.empty())
      tokens.push_back(token);
  }
  return tokens;
}

// Succeeds only when the whole text is a decimal integer: "-3" passes, while "12x", "+5" and " 5"
// fail. On "12x" *value is still written with 12 even though false is returned.
bool ParseInt(std::string_view text, int* value) {
  if (text.empty())
    return false;
  const auto result =
      std::from_chars(text.data(), text.data() + text.size(), *value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool IsPayloadType(std::string_view text) {
  int pt = 0;
  // RTP payload types are 7-bit, so only 0 through 127 are accepted.
  return ParseInt(text, &pt) && pt >= 0 && pt <= 127;
}

bool IsRtpProtocol(std::string_view protocol) {
  // This is a substring test, so "UDP/TLS/RTP/SAVPF" counts as RTP and "UDP/DTLS/SCTP" does not.
  return protocol.find("RTP/") != std::string::npos;
}

// Always returns false, so callers can write return Fail(...). A null error is allowed.
bool Fail(std::string* error, std::string reason) {
  if (error)
    *error = std::move(reason);
  return false;
}

bool ParseMediaLine(std::string_view value,
                    SdpMediaSection* section,
                    std::string* error) {
  // For "video 9 UDP/TLS/RTP/SAVPF 96 97" this gives media video, port 9 and formats 96 and 97.
  const std::vector<std::string_view> tokens = Tokens(value);
  if (tokens.size() < 4)
    return Fail(error, "Expects m-line with at least 4 fields");
  section->media = std::string(tokens[0]);
  // A port written as "9/2" keeps only the part before the slash, so ToString writes it back as 9.
  const std::string_view port = tokens[1].substr(0, tokens[1].find('/'));
  if (!ParseInt(port, &section->port) || section->port < 0 ||
      section->port > 65535) {
    return Fail(error, "Invalid port in m-line");
  }
  section->protocol = std::string(tokens[2]);
  for (size_t i = 3; i < tokens.size(); ++i) {
    // Formats must be payload types only under an RTP protocol. For other protocols any token is
    // stored.
    if (IsRtpProtocol(section->protocol) && !IsPayloadType(tokens[i])) {
      return Fail(error, "Invalid payload type in m-line");
    }
    section->formats.emplace_back(tokens[i]);
  }
  return true;
}

// Checks the attributes whose syntax the rest of the engine relies on.
bool CheckAttribute(std::string_view value, std::string* error) {
  // value is the text after "a=". "rtpmap:96 VP8/90000" gives name "rtpmap" and rest "96
  // VP8/90000", while a flag such as "sendonly" has no colon and an empty rest.
  const size_t colon = value.find(':');
  const std::string_view name = value.substr(0, colon);
  const std::string_view rest =
      colon == std::string_view::npos ? "" : value.substr(colon + 1);
  if (name.empty())
    return Fail(error, "Empty attribute name");
  if (name == "rtpmap") {
    const std::vector<std::string_view> tokens = Tokens(rest);
    if (tokens.size() != 2 || !IsPayloadType(tokens[0]))
      return Fail(error, "Invalid rtpmap");
    const std::vector<std::string_view> encoding = Split(tokens[1], '/');
    int clock = 0;
    // The clock rate must be a positive integer. Anything after a second slash is not checked
    // here.
    if (encoding.size() < 2 || encoding[0].empty() ||
        !ParseInt(encoding[1], &clock) || clock <= 0) {
      return Fail(error, "Invalid rtpmap encoding");
    }
  } else if (name == "fmtp" || name == "rtcp-fb") {
    // Only the leading payload type is checked. rtcp-fb may also use "*".
    const std::string_view pt = rest.substr(0, rest.find(' '));
    if (!IsPayloadType(pt) && !(name == "rtcp-fb" && pt == "*")) {
      return Fail(error, "Invalid payload type in " + std::string(name));
    }
  } else if (name == "candidate") {
    std::string reason;
    // The full value, including the "candidate:" prefix, is passed to the candidate parser.
    if (!ParseCandidate(value, &reason))
      return Fail(error, "Invalid candidate: " + reason);
  } else if (name == "mid" && rest.empty()) {
    return Fail(error, "Empty mid");
  }
  return true;
}

}  // namespace

const char* SdpDirectionToString(SdpDirection direction) {
  switch (direction) {
    case SdpDirection::kSendRecv:
      return "sendrecv";
    case SdpDirection::kSendOnly:
      return "sendonly";
    case SdpDirection::kRecvOnly:
      return "recvonly";
    case SdpDirection::kInactive:
      return "inactive";
  }
  return "";
}

bool PeerSends(SdpDirection direction) {
  return direction == SdpDirection::kSendRecv ||
         direction == SdpDirection::kSendOnly;
}

bool PeerReceives(SdpDirection direction) {
  return direction == SdpDirection::kSendRecv ||
         direction == SdpDirection::kRecvOnly;
}

// Any media other than audio or video, such as application, maps to unsupported.
cricket::MediaType MediaTypeOf(const SdpMediaSection& section) {
  if (section.media == "video")
    return cricket::MEDIA_TYPE_VIDEO;
  if (section.media == "audio")
    return cricket::MEDIA_TYPE_AUDIO;
  return cricket::MEDIA_TYPE_UNSUPPORTED;
}

std::optional<SdpDocument> SdpDocument::Parse(std::string_view text,
                                              std::string* error) {
  if (text.size() > kMaxSdpLength) {
    Fail(error, "Session description too long");
    return std::nullopt;
  }
  std::vector<std::string_view> lines = Split(text, '\n');
  // A final line end leaves one empty piece behind; any other empty line is an
  // error.
  if (!lines.empty() && lines.back().empty())
    lines.pop_back();
  if (lines.size() > kMaxLines) {
    Fail(error, "Too many lines");
    return std::nullopt;
  }
  SdpDocument document;
  bool seen_time = false;
  for (size_t index = 0; index < lines.size(); ++index) {
    std::string_view line = lines[index];
    // Both CRLF and bare LF line endings are accepted.
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    // Each line must start with a lowercase type letter followed by '=', so an empty line in the
    // middle of the text fails here.
    if (line.size() < 2 || line[1] != '=' ||
        !std::islower(static_cast<unsigned char>(line[0]))) {
      Fail(error, "Invalid SDP line at line " + std::to_string(index + 1));
      return std::nullopt;
    }
    const char type = line[0];
    const std::string_view value = line.substr(2);
    static constexpr std::string_view kSessionOrder = "vos";
    // The first three lines must be v=, o= and s=, in that order.
    if (index < kSessionOrder.size() && type != kSessionOrder[index]) {
      Fail(error, std::string("Expected \"") + kSessionOrder[index] +
                      "=\" at line " + std::to_string(index + 1));
      return std::nullopt;
    }
    if (index == 0 && value != "0") {
      Fail(error, "Unsupported SDP version");
      return std::nullopt;
    }
    if (index == 1 && Tokens(value).size() != 6) {
      Fail(error, "Expects 6 fields in the o-line");
      return std::nullopt;
    }
    // An m-line opens a new section. It is stored as parsed fields rather than as a line.
    if (type == 'm') {
      if (!seen_time) {
        Fail(error, "Missing t-line");
        return std::nullopt;
      }
      // The count is checked before the section is added, so the 65th m-line fails.
      if (document.media.size() == kMaxMediaSections) {
        Fail(error, "Too many media sections");
        return std::nullopt;
      }
      SdpMediaSection section;
      if (!ParseMediaLine(value, &section, error))
        return std::nullopt;
      document.media.push_back(std::move(section));
      continue;
    }
    // Every other line is validated and then stored verbatim, without its CR.
    if (type == 'a' && !CheckAttribute(value, error))
      return std::nullopt;
    if (type == 'c' && Tokens(value).size() != 3) {
      Fail(error, "Expects 3 fields in the c-line");
      return std::nullopt;
    }
    // A t-line only permits the m-lines that come after it.
    if (type == 't')
      seen_time = true;
    // Lines before the first m-line belong to the session, and later lines belong to the latest
    // section.
    if (document.media.empty()) {
      document.session_lines.emplace_back(line);
    } else {
      document.media.back().lines.emplace_back(line);
    }
  }
  if (!seen_time) {
    // The order check runs only on lines that exist. Text of one or two lines therefore reaches
    // this point and is reported as incomplete.
    Fail(error, lines.size() < 3 ? "Incomplete session description"
                                 : "Missing t-line");
    return std::nullopt;
  }
  return document;
}

// Lines are always written with CRLF, whatever ending the input used.
std::string SdpDocument::ToString() const {
  std::string text;
  for (const std::string& line : session_lines)
    text += line + "\r\n";
  for (const SdpMediaSection& section : media) {
    text += "m=" + section.media + " " + std::to_string(section.port) + " " +
            section.protocol;
    for (const std::string& format : section.formats)
      text += " " + format;
    text += "\r\n";
    for (const std::string& line : section.lines)
      text += line + "\r\n";
  }
  return text;
}

std::vector<std::string> SdpDocument::BundleMids() const {
  for (const std::string& line : session_lines) {
    // Only the first session-level BUNDLE group counts.
    if (line.starts_with("a=group:BUNDLE")) {
      std::vector<std::string> mids;
      // 14 is the length of "a=group:BUNDLE", so "a=group:BUNDLE 0 1" yields "0" and "1". Without
      // such a line the result is an empty list.
      for (std::string_view token : Tokens(std::string_view(line).substr(14))) {
        mids.emplace_back(token);
      }
      return mids;
    }
  }
  return {};
}

// Returns the first section with this mid. An empty mid matches the first section that has none.
std::optional<size_t> SdpDocument::FindMid(std::string_view mid) const {
  for (size_t i = 0; i < media.size(); ++i) {
    if (media[i].Mid() == mid)
      return i;
  }
  return std::nullopt;
}

std::vector<std::string_view> SdpMediaSection::Attributes(
    std::string_view name) const {
  std::vector<std::string_view> values;
  for (const std::string& line : lines) {
    std::string_view view(line);
    // The name must be followed by ':' or the end of the line, so "a=rtcp-mux" is not returned for
    // the name "rtcp". The returned views point into lines and live only as long as this section.
    if (!view.starts_with("a=") || view.substr(2, name.size()) != name)
      continue;
    view.remove_prefix(2 + name.size());
    if (view.empty()) {
      values.push_back(view);
    } else if (view.front() == ':') {
      values.push_back(view.substr(1));
    }
  }
  return values;
}

std::optional<std::string_view> SdpMediaSection::Attribute(
    std::string_view name) const {
  const auto values = Attributes(name);
  if (values.empty())
    return std::nullopt;
  return values.front();
}

std::string SdpMediaSection::Mid() const {
  return std::string(Attribute("mid").value_or(""));
}

// The first direction attribute wins. With none, the section counts as sendrecv.
SdpDirection SdpMediaSection::Direction() const {
  for (const std::string& line : lines) {
    if (line == "a=sendonly")
      return SdpDirection::kSendOnly;
    if (line == "a=recvonly")
      return SdpDirection::kRecvOnly;
    if (line == "a=inactive")
      return SdpDirection::kInactive;
  }
  return SdpDirection::kSendRecv;
}

std::vector<SdpCodec> SdpMediaSection::Codecs() const {
  std::vector<SdpCodec> codecs;
  // One codec is made per numeric format, in m-line order. Attributes then fill in names, fmtp and
  // feedback by payload type.
  for (const std::string& format : formats) {
    SdpCodec codec;
    if (!ParseInt(format, &codec.payload_type))
      continue;
    codecs.push_back(std::move(codec));
  }
  // Returns a pointer into codecs. This is safe because the vector is not resized until the final
  // erase.
  auto find = [&codecs](std::string_view pt_text) -> SdpCodec* {
    int pt = -1;
    if (!ParseInt(pt_text, &pt))
      return nullptr;
    auto it =
        std::find_if(codecs.begin(), codecs.end(),
                     [pt](const SdpCodec& c) { return c.payload_type == pt; });
    return it == codecs.end() ? nullptr : &*it;
  };
  for (std::string_view rtpmap : Attributes("rtpmap")) {
    const size_t space = rtpmap.find(' ');
    // Attributes for a payload type missing from the m-line find no codec and are skipped.
    SdpCodec* codec = find(rtpmap.substr(0, space));
    if (!codec || space == std::string_view::npos)
      continue;
    const std::vector<std::string_view> parts =
        Split(rtpmap.substr(space + 1), '/');
    // Split always returns at least one piece. "111 opus/48000/2" sets name opus, clock rate 48000
    // and channels 2.
    codec->name = std::string(parts[0]);
    if (parts.size() > 1)
      ParseInt(parts[1], &codec->clock_rate);
    if (parts.size() > 2)
      ParseInt(parts[2], &codec->channels);
  }
  for (std::string_view fmtp : Attributes("fmtp")) {
    const size_t space = fmtp.find(' ');
    SdpCodec* codec = find(fmtp.substr(0, space));
    if (!codec || space == std::string_view::npos)
      continue;
    // A second fmtp for the same payload type overwrites the fmtp text, but its parameters are
    // added to the ones already parsed.
    codec->fmtp = std::string(fmtp.substr(space + 1));
    for (std::string_view parameter : Split(codec->fmtp, ';')) {
      while (!parameter.empty() && parameter.front() == ' ')
        parameter.remove_prefix(1);
      const size_t equal = parameter.find('=');
      if (parameter.empty())
        continue;
      // "97 apt=96" maps apt to "96". A parameter without '=' maps to an empty value.
      codec->parameters[std::string(parameter.substr(0, equal))] =
          equal == std::string_view::npos
              ? ""
              : std::string(parameter.substr(equal + 1));
    }
  }
  for (std::string_view feedback : Attributes("rtcp-fb")) {
    const size_t space = feedback.find(' ');
    if (space == std::string_view::npos)
      continue;
    const std::string_view pt = feedback.substr(0, space);
    const std::string value(feedback.substr(space + 1));
    if (pt == "*") {
      // A "*" payload type adds the feedback to every codec listed so far.
      for (SdpCodec& codec : codecs)
        codec.feedback.push_back(value);
    } else if (SdpCodec* codec = find(pt)) {
      codec->feedback.push_back(value);
    }
  }
  // Formats without an rtpmap line are static payload types we never use.
  std::erase_if(codecs, [](const SdpCodec& c) { return c.name.empty(); });
  return codecs;
}

std::optional<std::pair<std::string, std::string>> SdpMediaSection::Msid()
    const {
  // "s1 t1" yields (s1, t1), and a lone stream id yields an empty second element. A stream id of
  // "-" means no msid at all.
  auto split_pair = [](std::string_view value)
      -> std::optional<std::pair<std::string, std::string>> {
    const std::vector<std::string_view> tokens = Tokens(value);
    if (tokens.empty() || tokens[0] == "-")
      return std::nullopt;
    return std::make_pair(std::string(tokens[0]), tokens.size() > 1
                                                      ? std::string(tokens[1])
                                                      : std::string());
  };
  // An msid attribute takes priority. Otherwise the first ssrc line carrying msid is used.
  if (auto msid = Attribute("msid"))
    return split_pair(*msid);
  for (std::string_view ssrc : Attributes("ssrc")) {
    const size_t pos = ssrc.find(" msid:");
    if (pos != std::string_view::npos)
      return split_pair(ssrc.substr(pos + 6));
  }
  return std::nullopt;
}

}  // namespace webrtc::internal
