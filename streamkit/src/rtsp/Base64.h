#pragma once

// Base64 (RFC 4648 section 4) with padding: Basic credentials and tunnelled RTSP requests.
#include <string>
#include <string_view>

namespace streamkit::rtsp {

std::string base64Encode(std::string_view bytes);

}  // namespace streamkit::rtsp
