#pragma once

// The SDP attribute lines that describe a Matroska track sent as RTP: the
// "a=rtpmap:" line and the "a=fmtp:" line, each ended by CRLF, with the payload
// format parameters taken from the track's CodecPrivate:
//   H.264  RFC 6184 8.1: profile-level-id, sprop-parameter-sets (from avcC)
//   H.265  RFC 7798 7.1: profile/tier/level, sprop-vps/sps/pps (from hvcC)
//   AAC    RFC 3640 4.1: AAC-hbr mode, config (AudioSpecificConfig)
//   Opus   RFC 7587 7:   always OPUS/48000/2

#include <optional>
#include <string>
#include <string_view>

#include "mkv/MatroskaHeaders.h"

namespace streamkit::mkv {

struct TrackRtpDescription {
  unsigned payloadType = 0;
  std::string rtpmapLine;  // empty for a static payload type
  std::string fmtpLine;    // empty when the format has no parameters, or they are missing
};

// nullopt when the MIME type has no RTP payload format here (JPEG, whose RTP
// header carries everything, and unknown types).
std::optional<TrackRtpDescription> describeTrackForRtp(const TrackInfo& track,
                                                       std::string_view mimeType,
                                                       unsigned dynamicPayloadType);

}  // namespace streamkit::mkv
