/*
 * Describes a video codec format by name and parameter map, and decides when two formats denote
 * the same codec. Names compare case-insensitively. H264 also needs the same parsed profile and
 * packetization mode, VP9 the same profile-id and AV1 the same profile, with absent parameters
 * taken as "0". Exact equality instead compares name and parameters verbatim.
 */
#include "api/video_codecs/sdp_video_format.h"

#include <strings.h>

#include <sstream>

#include "api/video_codecs/h264_profile_level_id.h"

namespace webrtc {
namespace {

std::string ParameterOr(const CodecParameterMap& params, const std::string& key,
                        const std::string& fallback) {
  const auto it = params.find(key);
  return it == params.end() ? fallback : it->second;
}

bool SameName(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The level is ignored: only profile and packetization mode must agree, so 42e01f and 42e00a
// match. An unparseable profile-level-id on either side means no match.
bool SameH264Codec(const CodecParameterMap& a, const CodecParameterMap& b) {
  const auto profile_a = ParseSdpForH264ProfileLevelId(a);
  const auto profile_b = ParseSdpForH264ProfileLevelId(b);
  if (!profile_a || !profile_b || profile_a->profile != profile_b->profile) return false;
  // A missing packetization-mode counts as "0", so absent and explicit 0 compare equal.
  return ParameterOr(a, "packetization-mode", "0") == ParameterOr(b, "packetization-mode", "0");
}

}  // namespace

SdpVideoFormat::SdpVideoFormat(const std::string& format_name) : name(format_name) {}

SdpVideoFormat::SdpVideoFormat(const std::string& format_name,
                               const CodecParameterMap& format_parameters)
    : name(format_name), parameters(format_parameters) {}

SdpVideoFormat::SdpVideoFormat(const SdpVideoFormat&) = default;
SdpVideoFormat::SdpVideoFormat(SdpVideoFormat&&) = default;
SdpVideoFormat& SdpVideoFormat::operator=(const SdpVideoFormat&) = default;
SdpVideoFormat& SdpVideoFormat::operator=(SdpVideoFormat&&) = default;
SdpVideoFormat::~SdpVideoFormat() = default;

bool SdpVideoFormat::IsSameCodec(const SdpVideoFormat& other) const {
  if (!SameName(name, other.name)) return false;
  if (SameName(name, "H264")) return SameH264Codec(parameters, other.parameters);
  if (SameName(name, "VP9")) {
    return ParameterOr(parameters, "profile-id", "0") ==
           ParameterOr(other.parameters, "profile-id", "0");
  }
  if (SameName(name, "AV1")) {
    return ParameterOr(parameters, "profile", "0") == ParameterOr(other.parameters, "profile", "0");
  }
  // Codecs without profile parameters match by name alone.
  return true;
}

bool SdpVideoFormat::IsCodecInList(std::span<const SdpVideoFormat> formats) const {
  for (const SdpVideoFormat& format : formats) {
    if (IsSameCodec(format)) return true;
  }
  return false;
}

// Parameters print in map iteration order, each preceded by a space.
std::string SdpVideoFormat::ToString() const {
  std::ostringstream out;
  out << "Codec name: " << name << ", parameters: {";
  for (const auto& [key, value] : parameters) out << " " << key << "=" << value;
  out << " }";
  return out.str();
}

// Unlike IsSameCodec, names compare case-sensitively and every parameter must match exactly.
bool operator==(const SdpVideoFormat& a, const SdpVideoFormat& b) {
  return a.name == b.name && a.parameters == b.parameters;
}

}  // namespace webrtc
