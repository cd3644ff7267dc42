/*
 * Builds the video encoder factory, which lists the formats it can encode and creates a libvpx
 * encoder for VP8 or VP9, or an openh264 encoder for H.264. It offers fewer H.264 profiles than
 * the decoder factory: only Baseline and Constrained Baseline, each at level 3.1 with
 * packetization modes 1 and 0.
 */
#include "api/video_codecs/builtin_video_encoder_factory.h"

#include <strings.h>

#include "api/video_codecs/h264_profile_level_id.h"
#include "codecs/openh264/openh264_encoder.h"
#include "codecs/vpx/libvpx_encoder.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace {

// Same format builder as in the decoder factory: level 3.1 with level asymmetry allowed, and only
// the profile and packetization mode change.
SdpVideoFormat H264Format(H264Profile profile, const char* packetization_mode) {
  const std::optional<std::string> profile_level_id =
      H264ProfileLevelIdToString(H264ProfileLevelId(profile, H264Level::kLevel3_1));
  return SdpVideoFormat("H264", {{"profile-level-id", *profile_level_id},
                                 {"level-asymmetry-allowed", "1"},
                                 {"packetization-mode", packetization_mode}});
}

bool IsName(const SdpVideoFormat& format, const char* name) {
  return strcasecmp(format.name.c_str(), name) == 0;
}

// Creates the libvpx and openh264 encoders.
class BuiltinVideoEncoderFactory final : public VideoEncoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override {
    // Main and High profiles are left out here, so a request for them fails the list check in
    // CreateVideoEncoder.
    return {SdpVideoFormat("VP8"),
            SdpVideoFormat("VP9", {{"profile-id", "0"}}),
            H264Format(H264Profile::kProfileBaseline, "1"),
            H264Format(H264Profile::kProfileBaseline, "0"),
            H264Format(H264Profile::kProfileConstrainedBaseline, "1"),
            H264Format(H264Profile::kProfileConstrainedBaseline, "0")};
  }

  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat& format) override {
    // Returns null for any format that does not match the list, before a codec is picked by name.
    if (!format.IsCodecInList(GetSupportedFormats())) {
      RTC_LOG(LS_WARNING) << "Trying to create encoder for unsupported format. "
                          << format.ToString();
      return nullptr;
    }
    if (IsName(format, "VP8")) return internal::CreateLibvpxVp8Encoder();
    if (IsName(format, "VP9")) return internal::CreateLibvpxVp9Encoder();
    // Passes the whole format to openh264 so it can read the profile and packetization mode.
    return internal::CreateOpenH264Encoder(format);
  }
};

}  // namespace

std::unique_ptr<VideoEncoderFactory> CreateBuiltinVideoEncoderFactory() {
  return std::make_unique<BuiltinVideoEncoderFactory>();
}

}  // namespace webrtc
