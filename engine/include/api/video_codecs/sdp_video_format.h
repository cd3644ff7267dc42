#pragma once

#include <map>
#include <span>
#include <string>

namespace webrtc {

using CodecParameterMap = std::map<std::string, std::string>;

// A video codec as SDP names it: "VP8", "H264" with its fmtp parameters, ...
struct SdpVideoFormat {
  using Parameters = CodecParameterMap;

  explicit SdpVideoFormat(const std::string& name);
  SdpVideoFormat(const std::string& name, const CodecParameterMap& parameters);
  SdpVideoFormat(const SdpVideoFormat&);
  SdpVideoFormat(SdpVideoFormat&&);
  SdpVideoFormat& operator=(const SdpVideoFormat&);
  SdpVideoFormat& operator=(SdpVideoFormat&&);
  ~SdpVideoFormat();

  // Same codec, as the SDP matching rules compare it: the names (case-insensitive), and for
  // H264 the profile (missing profile-level-id = constrained baseline) and the
  // packetization-mode (missing = "0"); for VP9 the profile-id (missing = "0"); for AV1 the
  // profile (missing = "0").
  bool IsSameCodec(const SdpVideoFormat& other) const;
  bool IsCodecInList(std::span<const SdpVideoFormat> formats) const;

  // "Codec name: H264, parameters: { packetization-mode=1 profile-level-id=42e01f }"
  std::string ToString() const;

  friend bool operator==(const SdpVideoFormat& a, const SdpVideoFormat& b);
  friend bool operator!=(const SdpVideoFormat& a, const SdpVideoFormat& b) { return !(a == b); }

  std::string name;
  CodecParameterMap parameters;
};

}  // namespace webrtc
