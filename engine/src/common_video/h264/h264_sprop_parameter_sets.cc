/*
 * Splits an H.264 sprop-parameter-sets value at its first comma and Base64-decodes the two halves
 * into sps_ and pps_, the first half before the second. An empty half, or either half failing
 * strict decoding, makes the call return false.
 */
#include "common_video/h264/h264_sprop_parameter_sets.h"

#include "rtc_base/base64.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace {

bool DecodeAndConvert(const std::string& base64, std::vector<uint8_t>* binary) {
  return rtc::Base64::DecodeFromArray(base64.data(), base64.size(), rtc::Base64::DO_STRICT,
                                      binary, nullptr);
}

}  // namespace

bool H264SpropParameterSets::DecodeSprop(const std::string& sprop) {
  RTC_LOG(LS_INFO) << "Parsing sprop \"" << sprop << "\"";
  const size_t separator_pos = sprop.find(',');
  // Inputs such as ",x" and "x," are rejected, because the comma needs at least one character on
  // each side.
  if (separator_pos == std::string::npos || separator_pos == 0 ||
      separator_pos + 1 >= sprop.size()) {
    RTC_LOG(LS_WARNING) << "Invalid seperator position " << separator_pos << " *"
                        << sprop << "*";
    return false;
  }
  const std::string sps_text = sprop.substr(0, separator_pos);
  const std::string pps_text = sprop.substr(separator_pos + 1);
  if (!DecodeAndConvert(sps_text, &sps_)) {
    RTC_LOG(LS_WARNING) << "Failed to decode sprop/sps *" << sprop << "*";
    return false;
  }
  if (!DecodeAndConvert(pps_text, &pps_)) {
    RTC_LOG(LS_WARNING) << "Failed to decode sprop/pps *" << sprop << "*";
    return false;
  }
  return true;
}

}  // namespace webrtc
