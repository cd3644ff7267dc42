#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace streamkit::sdp {

// One media description ("m=" section) that the receiver can use.
struct MediaDescription {
  std::string medium;    // word after "m=", case kept
  unsigned port = 0;     // port of the m= line
  std::string protocol;  // "RTP" (RTP/AVP, RTP/AVPF), "SRTP" (RTP/SAVP...) or "UDP" (raw)
  unsigned payloadType = 0;
  std::string codecName;   // upper-cased rtpmap name or static payload name
  unsigned clockRate = 0;  // from rtpmap, else guessed
  unsigned channels = 1;
  std::string connectionAddress;  // media c= (empty: none)
  unsigned connectionTtl = 0;
  std::string control;         // a=control
  unsigned bandwidthKbps = 0;  // b=AS
  bool rtcpMux = false;
  std::map<std::string, std::string> fmtp;  // keys lower-cased; key without value -> "1"
  std::string sourceFilter;                 // a=source-filter source address
  std::string keyMgmt;
  unsigned width = 0, height = 0;              // a=x-dimensions
  double frameRate = 0;                        // a=framerate / a=x-framerate
  std::optional<double> rangeStart, rangeEnd;  // a=range:npt=
  std::string absStart, absEnd;                // a=range:clock=
  std::string savedLines;                      // raw text from this m= line up to the next m= line
};

struct SessionDescription {
  std::string name;               // s=
  std::string info;               // i=
  std::string connectionAddress;  // session c=
  unsigned connectionTtl = 0;
  std::string control;  // a=control
  std::string type;     // a=type
  std::string sourceFilter;
  std::string keyMgmt;
  std::optional<double> rangeStart, rangeEnd;
  std::string absStart, absEnd;
  std::vector<MediaDescription> media;
  // m= lines that were skipped (unsupported transport or payload), as they appear.
  std::vector<std::string> badMediaLines;
};

struct ParseError {
  std::string message;
};

// Parses SDP text (RFC 8866) as a receiver that knows only the first payload type of each media
// description. Every line must be "<lower-case letter>=..." or the whole text is rejected; lines
// end at any run of CR/LF. m= sections with a transport other than RTP/AVP(F), RTP/SAVP(F) or raw
// UDP are skipped and listed in badMediaLines. A dynamic payload type without an rtpmap fails.
std::variant<SessionDescription, ParseError> parse(std::string_view text);

// Static payload types of RFC 3551: name, clock rate and channels. Nullopt for unknown types.
struct StaticPayload {
  const char* name;
  unsigned clockRate;
  unsigned channels;
};
std::optional<StaticPayload> staticPayload(unsigned payloadType);

// Clock rate assumed when an rtpmap names none.
unsigned guessClockRate(std::string_view codecName, std::string_view medium);

}  // namespace streamkit::sdp
