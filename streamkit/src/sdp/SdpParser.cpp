/*
 * Turns SDP text into a SessionDescription. parse walks the text line by line, and lines before
 * the first m= fill session fields. Each m= line that parseMediaLine accepts starts a
 * MediaDescription that takes the c=, b=AS and a= lines after it; an m= line it refuses is
 * recorded in badMediaLines and its section is skipped. When a section ends, finishMedia keeps its
 * raw text, and completeCodec fills codec details the rtpmap left out from the static payload
 * table or guessClockRate. A section with neither an rtpmap name nor a static entry fails the
 * whole parse.
 */
#include "sdp/SdpParser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace streamkit::sdp {
namespace {

std::string upper(std::string_view text) {
  std::string result(text);
  // The cast to unsigned char keeps toupper defined for bytes above 0x7F.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return result;
}

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Always yields at least one piece: "" gives {""} and "a//b" split on '/' gives {"a", "", "b"}, so
// callers may index [0] without a check.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> result;
  // Runs of spaces give empty pieces, which are dropped here; tabs are not separators.
  for (std::string_view part : split(text, ' ')) {
    if (!part.empty()) result.push_back(part);
  }
  return result;
}

// Decimal number that fills the whole text.
std::optional<unsigned> number(std::string_view text, unsigned max) {
  unsigned value = 0;
  // from_chars accepts no sign or leading space, and a value beyond unsigned sets an error. So
  // "-1", " 5" and overflow are all refused, as is anything above max.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > max) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> decimal(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Unlike number, trailing text is allowed: "12.5fps" gives 12.5. Empty text gives nothing.
  if (text.empty() || ec != std::errc()) return std::nullopt;
  (void)end;
  return value;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// "IN IP4 <address>[/ttl[/count]]"
bool parseConnection(std::string_view value, std::string& address, unsigned& ttl) {
  const auto parts = words(value);
  if (parts.size() < 3 || parts[0] != "IN" || (parts[1] != "IP4" && parts[1] != "IP6")) {
    return false;
  }
  const auto pieces = split(parts[2], '/');
  address = std::string(pieces[0]);
  ttl = pieces.size() > 1 ? number(pieces[1], 255).value_or(0) : 0;
  return true;
}

// "npt=<start>-[<end>]" or "clock=<start>-[<end>]"
void parseRange(std::string_view value, std::optional<double>& start, std::optional<double>& end,
                std::string& absStart, std::string& absEnd) {
  value = trim(value);
  if (startsWith(value, "npt=")) {
    const auto times = split(value.substr(4), '-');
    // "npt=now-" gives start 0 and, since the piece after '-' is empty, an empty end; "npt=0-30.5"
    // gives 0 and 30.5. A value with neither prefix changes nothing.
    start = times[0] == "now" ? std::optional<double>(0.0) : decimal(times[0]);
    if (times.size() > 1) end = decimal(trim(times[1]));
  } else if (startsWith(value, "clock=")) {
    const auto times = split(value.substr(6), '-');
    // Absolute times are kept as text, unparsed.
    absStart = std::string(times[0]);
    if (times.size() > 1) absEnd = std::string(trim(times[1]));
  }
}

// "incl IN IP4 <destination> <source>"
std::string sourceFilterSource(std::string_view value) {
  const auto parts = words(value);
  if (parts.size() >= 5 && parts[0] == "incl" && parts[1] == "IN") return std::string(parts[4]);
  return {};
}

std::optional<std::string> protocolOf(std::string_view transport) {
  // Any transport not listed, such as TCP/RTP/AVP, makes the m= line unusable.
  if (transport == "RTP/AVP" || transport == "RTP/AVPF") return "RTP";
  if (transport == "RTP/SAVP" || transport == "RTP/SAVPF") return "SRTP";
  if (transport == "UDP" || transport == "udp" || transport == "RAW/RAW/UDP") return "UDP";
  return std::nullopt;
}

std::optional<MediaDescription> parseMediaLine(std::string_view line) {
  // "m=video 5000/2 RTP/AVP 96 97" gives medium video, port 5000 and payload type 96. The port
  // count after '/' and every format after the first are dropped.
  const auto parts = words(line.substr(2));
  if (parts.size() < 4) return std::nullopt;
  const auto protocol = protocolOf(parts[2]);
  const auto port = number(split(parts[1], '/')[0], 65535);
  const auto payloadType = number(parts[3], 127);
  if (!protocol || !port || !payloadType) return std::nullopt;
  MediaDescription media;
  media.medium = std::string(parts[0]);
  media.port = *port;
  media.protocol = *protocol;
  media.payloadType = *payloadType;
  media.channels = 0;  // 0 until rtpmap or the static table says
  return media;
}

void parseRtpmap(std::string_view value, MediaDescription& media) {
  const std::size_t space = value.find(' ');
  if (space == std::string_view::npos) return;
  // Only the rtpmap for the m= line's first payload type is used; the others are ignored.
  if (number(value.substr(0, space), 127) != media.payloadType) return;
  const auto pieces = split(trim(value.substr(space + 1)), '/');
  // "96 H264/90000" gives H264, 90000 and 1 channel; "97 opus/48000/2" gives OPUS, 48000 and 2. A
  // missing or bad clock rate becomes 0, so completeCodec guesses it.
  media.codecName = upper(pieces[0]);
  media.clockRate = pieces.size() > 1 ? number(pieces[1], 10'000'000).value_or(0) : 0;
  media.channels = pieces.size() > 2 ? number(pieces[2], 255).value_or(1) : 1;
}

void parseFmtp(std::string_view value, MediaDescription& media) {
  const std::size_t space = value.find(' ');
  if (space == std::string_view::npos) return;
  // Every fmtp line of the section, whatever its payload type, adds to the same map, and a
  // repeated key overwrites the earlier one.
  for (std::string_view parameter : split(value.substr(space + 1), ';')) {
    parameter = trim(parameter);
    if (parameter.empty()) continue;
    // Only the first '=' splits, so "sprop=abc==" gives key sprop and value abc==. A bare name is
    // stored as "1". Keys are lower-cased and values are kept as written.
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) {
      media.fmtp[lower(parameter)] = "1";
    } else {
      media.fmtp[lower(trim(parameter.substr(0, equals)))] =
          std::string(trim(parameter.substr(equals + 1)));
    }
  }
}

void parseMediaAttribute(std::string_view attribute, MediaDescription& media) {
  if (startsWith(attribute, "rtpmap:")) {
    parseRtpmap(attribute.substr(7), media);
  } else if (startsWith(attribute, "fmtp:")) {
    parseFmtp(attribute.substr(5), media);
  } else if (startsWith(attribute, "control:")) {
    media.control = std::string(trim(attribute.substr(8)));
  } else if (attribute == "rtcp-mux") {
    media.rtcpMux = true;
  } else if (startsWith(attribute, "range:")) {
    parseRange(attribute.substr(6), media.rangeStart, media.rangeEnd, media.absStart, media.absEnd);
  } else if (startsWith(attribute, "source-filter:")) {
    media.sourceFilter = sourceFilterSource(attribute.substr(14));
  } else if (startsWith(attribute, "key-mgmt:")) {
    media.keyMgmt = std::string(trim(attribute.substr(9)));
  } else if (startsWith(attribute, "x-dimensions:")) {
    const auto sizes = split(trim(attribute.substr(13)), ',');
    // "640,480" gives width 640 and height 480. Any other number of pieces leaves both untouched,
    // and a bad number becomes 0.
    if (sizes.size() == 2) {
      media.width = number(trim(sizes[0]), 65535).value_or(0);
      media.height = number(trim(sizes[1]), 65535).value_or(0);
    }
  } else if (startsWith(attribute, "framerate:") || startsWith(attribute, "x-framerate:")) {
    // Both spellings take the text after the first ':'; an unparsable rate becomes 0.
    media.frameRate = decimal(trim(attribute.substr(attribute.find(':') + 1))).value_or(0);
  }
}

void parseSessionAttribute(std::string_view attribute, SessionDescription& session) {
  if (startsWith(attribute, "control:")) {
    session.control = std::string(trim(attribute.substr(8)));
  } else if (startsWith(attribute, "range:")) {
    parseRange(attribute.substr(6), session.rangeStart, session.rangeEnd, session.absStart,
               session.absEnd);
  } else if (startsWith(attribute, "type:")) {
    session.type = std::string(trim(attribute.substr(5)));
  } else if (startsWith(attribute, "source-filter:")) {
    session.sourceFilter = sourceFilterSource(attribute.substr(14));
  } else if (startsWith(attribute, "key-mgmt:")) {
    session.keyMgmt = std::string(trim(attribute.substr(9)));
  }
}

// Fills in codec, clock rate and channels from the static table where the rtpmap left them out.
bool completeCodec(MediaDescription& media) {
  // Payload type 0 with no rtpmap becomes PCMU at 8000 Hz with 1 channel. A dynamic type such as
  // 96 without an rtpmap has no table entry and fails. A name from the rtpmap is never replaced by
  // the table's.
  const auto known = staticPayload(media.payloadType);
  if (media.codecName.empty()) {
    if (!known) return false;
    media.codecName = known->name;
    media.clockRate = known->clockRate;
    media.channels = known->channels;
  }
  // Reached when the rtpmap gave a name but no usable clock rate, or a channel count of 0.
  if (media.clockRate == 0) media.clockRate = guessClockRate(media.codecName, media.medium);
  if (media.channels == 0) media.channels = 1;
  return true;
}

}  // namespace

std::optional<StaticPayload> staticPayload(unsigned payloadType) {
  static constexpr std::array<std::pair<unsigned, StaticPayload>, 24> kTable{{
      {0, {"PCMU", 8000, 1}},   {2, {"G726-32", 8000, 1}}, {3, {"GSM", 8000, 1}},
      {4, {"G723", 8000, 1}},   {5, {"DVI4", 8000, 1}},    {6, {"DVI4", 16000, 1}},
      {7, {"LPC", 8000, 1}},    {8, {"PCMA", 8000, 1}},    {9, {"G722", 8000, 1}},
      {10, {"L16", 44100, 2}},  {11, {"L16", 44100, 1}},   {12, {"QCELP", 8000, 1}},
      {14, {"MPA", 90000, 1}},  {15, {"G728", 8000, 1}},   {16, {"DVI4", 11025, 1}},
      {17, {"DVI4", 22050, 1}}, {18, {"G729", 8000, 1}},   {25, {"CELB", 90000, 1}},
      {26, {"JPEG", 90000, 1}}, {28, {"NV", 90000, 1}},    {31, {"H261", 90000, 1}},
      {32, {"MPV", 90000, 1}},  {33, {"MP2T", 90000, 1}},  {34, {"H263", 90000, 1}},
  }};
  // Linear search over the 24 fixed entries; types missing from the table, such as 1, 13 or any of
  // 96 to 127, give nothing.
  for (const auto& [type, payload] : kTable) {
    if (type == payloadType) return payload;
  }
  return std::nullopt;
}

unsigned guessClockRate(std::string_view codecName, std::string_view medium) {
  // Codec names are checked before the medium, so L16 gets 44100 even under video. Otherwise video
  // gets 90000, text 1000 and anything else 8000.
  if (codecName == "L16") return 44100;
  if (codecName == "MPA" || codecName == "MPA-ROBUST" || codecName == "X-MP3-DRAFT-00")
    return 90000;
  if (medium == "video") return 90000;
  if (medium == "text") return 1000;
  return 8000;
}

std::variant<SessionDescription, ParseError> parse(std::string_view text) {
  // Empty text is refused outright, with an empty line shown in the message.
  if (text.empty()) return ParseError{"Invalid SDP line: "};
  SessionDescription session;
  MediaDescription* media = nullptr;
  bool skippingMedia = false;
  std::size_t mediaStart = 0;

  // The raw section runs from its m= line to the start of the next m= line or the end of the text,
  // line breaks included.
  const auto finishMedia = [&](std::size_t end) -> std::optional<ParseError> {
    if (media == nullptr) return std::nullopt;
    media->savedLines = std::string(text.substr(mediaStart, end - mediaStart));
    if (!completeCodec(*media)) {
      return ParseError{"Unknown codec name for RTP payload type " +
                        std::to_string(media->payloadType)};
    }
    media = nullptr;
    return std::nullopt;
  };

  std::size_t pos = 0;
  while (true) {
    // Runs of CR and LF are skipped, so CRLF, bare LF and blank lines all work.
    pos = text.find_first_not_of("\r\n", pos);
    if (pos == std::string_view::npos) break;
    // find_first_of returns npos on the last line, and min turns that into the end of the text.
    const std::size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
    const std::string_view line = text.substr(pos, end - pos);
    // Every line must be a lower-case letter followed by '='. The error quotes everything from the
    // bad line to the end of the text.
    if (line.size() < 2 || line[0] < 'a' || line[0] > 'z' || line[1] != '=') {
      return ParseError{"Invalid SDP line: " + std::string(text.substr(pos))};
    }
    const std::string_view value = line.substr(2);
    if (line[0] == 'm') {
      // The previous section is finished before push_back, because push_back may reallocate the
      // vector and move the element media points to; media is reset to the new back element right
      // after.
      if (auto error = finishMedia(pos)) return *error;
      auto parsed = parseMediaLine(line);
      // After a refused m= line, media is null and skippingMedia stays true until the next m=. Its
      // c=, b= and a= lines are dropped rather than landing on the session.
      skippingMedia = !parsed;
      if (parsed) {
        session.media.push_back(std::move(*parsed));
        media = &session.media.back();
        mediaStart = pos;
      } else {
        session.badMediaLines.emplace_back(line);
      }
    } else if (skippingMedia) {
      // Lines of a skipped m= section belong to nobody.
    } else if (media != nullptr) {
      if (line[0] == 'c') {
        parseConnection(value, media->connectionAddress, media->connectionTtl);
      } else if (line[0] == 'b' && startsWith(value, "AS:")) {
        // b=AS:512 gives 512; any other b= type is ignored.
        media->bandwidthKbps = number(trim(value.substr(3)), 100'000'000).value_or(0);
      } else if (line[0] == 'a') {
        parseMediaAttribute(value, *media);
      }
    } else {
      // Only s=, i=, c= and a= are read at session level; v=, o=, t= and the rest are accepted and
      // ignored.
      switch (line[0]) {
        case 's':
          session.name = std::string(value);
          break;
        case 'i':
          session.info = std::string(value);
          break;
        case 'c':
          parseConnection(value, session.connectionAddress, session.connectionTtl);
          break;
        case 'a':
          parseSessionAttribute(value, session);
          break;
        default:
          break;
      }
    }
    pos = end;
  }
  // The last section ends at the end of the text and gets the same completion check.
  if (auto error = finishMedia(text.size())) return *error;
  return session;
}

}  // namespace streamkit::sdp
