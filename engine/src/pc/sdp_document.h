#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/media_types.h"

namespace webrtc::internal {

// One payload format of an m-section, gathered from its rtpmap, fmtp and
// rtcp-fb lines.
struct SdpCodec {
  int payload_type = -1;
  std::string name;  // as written ("VP8", "opus", ...)
  int clock_rate = 0;
  int channels = 0;                               // 0 when not given
  std::map<std::string, std::string> parameters;  // from "a=fmtp"
  std::string fmtp;                               // the fmtp value as written
  std::vector<std::string> feedback;  // "nack", "nack pli", "ccm fir", ...
};

enum class SdpDirection { kSendRecv, kSendOnly, kRecvOnly, kInactive };

// One media section: the m-line and the lines that follow it, without line
// ends.
struct SdpMediaSection {
  std::string media;  // "video", "audio", "application", ...
  int port = 0;
  std::string protocol;
  std::vector<std::string> formats;
  std::vector<std::string> lines;

  // Values of "a=<name>:<value>" (or "a=<name>" with an empty value), in order.
  std::vector<std::string_view> Attributes(std::string_view name) const;
  std::optional<std::string_view> Attribute(std::string_view name) const;
  std::string Mid() const;
  SdpDirection Direction() const;
  std::vector<SdpCodec> Codecs() const;
  // The stream and track ids of "a=msid:<stream> <track>", else of "a=ssrc:<n>
  // msid:...".
  std::optional<std::pair<std::string, std::string>> Msid() const;
  bool IsRejected() const { return port == 0 && !Attribute("bundle-only"); }
};

// An SDP session description (RFC 8866) split into its session part and media
// sections. The parser applies the rules a WebRTC endpoint applies before it
// looks at the content: "v=0" first, then "o=" and "s=", a "t=" line in the
// session part, every line "<letter>=...", well-formed m-lines, rtpmap and fmtp
// lines with numeric payload types and parseable candidate lines. Both CRLF and
// LF line ends are read; CRLF is written.
struct SdpDocument {
  std::vector<std::string> session_lines;
  std::vector<SdpMediaSection> media;

  static std::optional<SdpDocument> Parse(std::string_view text,
                                          std::string* error);
  std::string ToString() const;

  std::vector<std::string> BundleMids() const;
  // Index of the media section with this mid, if any.
  std::optional<size_t> FindMid(std::string_view mid) const;
};

const char* SdpDirectionToString(SdpDirection direction);
// Whether the side that wrote a section with this direction sends, or
// receives, media there.
bool PeerSends(SdpDirection direction);
bool PeerReceives(SdpDirection direction);
// Audio, video, or unsupported for any other kind of section.
cricket::MediaType MediaTypeOf(const SdpMediaSection& section);

}  // namespace webrtc::internal
