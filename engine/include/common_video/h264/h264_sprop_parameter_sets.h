#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace webrtc {

// The SDP fmtp "sprop-parameter-sets" of H.264 (RFC 6184 section 8.1): "<SPS>,<PPS>" in Base64.
class H264SpropParameterSets {
 public:
  H264SpropParameterSets() = default;
  H264SpropParameterSets(const H264SpropParameterSets&) = delete;
  H264SpropParameterSets& operator=(const H264SpropParameterSets&) = delete;

  // Splits at the first ','; refuses a ',' at the start or the end or none at all. Each part
  // must decode as strict Base64 (so a third set leaves a ',' in the PPS part and fails).
  bool DecodeSprop(const std::string& sprop);

  const std::vector<uint8_t>& sps_nalu() const { return sps_; }
  const std::vector<uint8_t>& pps_nalu() const { return pps_; }
  const std::vector<uint8_t>& sps() const { return sps_; }
  const std::vector<uint8_t>& pps() const { return pps_; }

 private:
  std::vector<uint8_t> sps_;
  std::vector<uint8_t> pps_;
};

}  // namespace webrtc
