/*
 * Builds the video decoder factory, which lists the formats it can decode and creates a decoder
 * for a requested format: libvpx for VP8 and VP9, FFmpeg for H.264 and H.265. CreateVideoDecoder
 * rejects any format that does not match the list, except H.265, which is handled before the
 * check.
 */
#include "api/video_codecs/builtin_video_decoder_factory.h"

#include <strings.h>

#include "api/video_codecs/h264_profile_level_id.h"
#include "codecs/ffmpeg/ffmpeg_video_decoder.h"
#include "codecs/vpx/libvpx_decoder.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace {

// Every advertised H.264 format uses level 3.1 with level asymmetry allowed, so only the profile
// and packetization mode tell them apart.
SdpVideoFormat H264Format(H264Profile profile, const char* packetization_mode) {
  const std::optional<std::string> profile_level_id =
      H264ProfileLevelIdToString(H264ProfileLevelId(profile, H264Level::kLevel3_1));
  return SdpVideoFormat("H264", {{"profile-level-id", *profile_level_id},
                                 {"level-asymmetry-allowed", "1"},
                                 {"packetization-mode", packetization_mode}});
}

// Codec names are compared without regard to case, so "vp8" matches "VP8".
bool IsName(const SdpVideoFormat& format, const char* name) {
  return strcasecmp(format.name.c_str(), name) == 0;
}

// Creates the libvpx and FFmpeg decoders. H.265 is decoded (for cameras and files) but not
// listed: it is never negotiated for what a peer sends.
class BuiltinVideoDecoderFactory final : public VideoDecoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override {
    std::vector<SdpVideoFormat> formats = {SdpVideoFormat("VP8"),
                                           SdpVideoFormat("VP9", {{"profile-id", "0"}})};
    // Each profile is listed twice, once with packetization mode 1 and once with mode 0.
    for (H264Profile profile :
         {H264Profile::kProfileBaseline, H264Profile::kProfileConstrainedBaseline,
          H264Profile::kProfileMain}) {
      formats.push_back(H264Format(profile, "1"));
      formats.push_back(H264Format(profile, "0"));
    }
    formats.push_back(H264Format(H264Profile::kProfilePredictiveHigh444, "1"));
    formats.push_back(H264Format(H264Profile::kProfilePredictiveHigh444, "0"));
    return formats;
  }

  std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat& format) override {
    // Checked before the list test because H.265 never appears in the list.
    if (IsName(format, "H265")) return internal::CreateFfmpegH265Decoder();
    if (!format.IsCodecInList(GetSupportedFormats())) {
      RTC_LOG(LS_WARNING) << "Trying to create decoder for unsupported format. "
                          << format.ToString();
      return nullptr;
    }
    if (IsName(format, "VP8")) return internal::CreateLibvpxVp8Decoder();
    if (IsName(format, "VP9")) return internal::CreateLibvpxVp9Decoder();
    // Any listed format that is not VP8 or VP9 is H.264, so it goes to the FFmpeg H.264 decoder.
    return internal::CreateFfmpegH264Decoder();
  }
};

}  // namespace

std::unique_ptr<VideoDecoderFactory> CreateBuiltinVideoDecoderFactory() {
  return std::make_unique<BuiltinVideoDecoderFactory>();
}

}  // namespace webrtc
