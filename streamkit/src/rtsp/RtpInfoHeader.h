#pragma once

// The RTP-Info header of a PLAY answer, RFC 2326 section 12.33:
//
//   RTP-Info   = "RTP-Info" ":" 1#stream-url 1*parameter
//   stream-url = "url" "=" url
//   parameter  = ";" "seq" "=" 1*DIGIT | ";" "rtptime" "=" 1*DIGIT
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace streamkit::rtsp {

inline constexpr size_t kMaxRtpInfoEntries = 32;
inline constexpr size_t kMaxRtpInfoText = 8192;

struct RtpInfoEntry {
  std::string url;
  std::optional<uint16_t> seq;
  std::optional<uint32_t> rtptime;
  bool operator==(const RtpInfoEntry&) const = default;
};

std::optional<std::vector<RtpInfoEntry>> parseRtpInfoHeader(std::string_view text);
std::string formatRtpInfoHeader(const std::vector<RtpInfoEntry>& entries);

}  // namespace streamkit::rtsp
