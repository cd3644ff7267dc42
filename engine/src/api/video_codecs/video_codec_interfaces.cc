// Default behaviour of the video codec and factory interfaces.

#include <sstream>

#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_decoder.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_factory.h"

namespace webrtc {

// Any mode other than real-time video prints as Screensharing.
std::string VideoCodec::ToString() const {
  std::ostringstream out;
  out << "{codec_type: " << CodecTypeToPayloadString(codecType) << ", mode: "
      << (mode == VideoCodecMode::kRealtimeVideo ? "RealtimeVideo" : "Screensharing")
      << ", size: " << width << "x" << height << ", start_bitrate_kbps: " << startBitrate
      << ", max_bitrate_kbps: " << maxBitrate << ", max_framerate: " << maxFramerate
      << ", frame_drop_enabled: " << (frame_drop_enabled_ ? "true" : "false") << "}";
  return out.str();
}

VideoEncoder::EncoderInfo::EncoderInfo() = default;
VideoEncoder::EncoderInfo::EncoderInfo(const EncoderInfo&) = default;
VideoEncoder::EncoderInfo& VideoEncoder::EncoderInfo::operator=(const EncoderInfo&) = default;
VideoEncoder::EncoderInfo::~EncoderInfo() = default;

// Booleans print as true/false words, and the implementation name is quoted.
std::string VideoEncoder::EncoderInfo::ToString() const {
  std::ostringstream out;
  out << "EncoderInfo { implementation_name = '" << implementation_name
      << "', supports_native_handle = " << (supports_native_handle ? "true" : "false")
      << ", has_trusted_rate_controller = " << (has_trusted_rate_controller ? "true" : "false")
      << ", is_hardware_accelerated = " << (is_hardware_accelerated ? "true" : "false")
      << ", supports_simulcast = " << (supports_simulcast ? "true" : "false")
      << ", requested_resolution_alignment = " << requested_resolution_alignment << " }";
  return out.str();
}

VideoEncoder::RateControlParameters::RateControlParameters() = default;

// With no explicit bandwidth, the bandwidth allocation is the sum of all layer rates, and target
// and applied bitrate are the same allocation.
VideoEncoder::RateControlParameters::RateControlParameters(const VideoBitrateAllocation& rates,
                                                           double fps)
    : bitrate(rates),
      target_bitrate(rates),
      framerate_fps(fps),
      bandwidth_allocation(DataRate::BitsPerSec(rates.get_sum_bps())) {}

VideoEncoder::RateControlParameters::RateControlParameters(const VideoBitrateAllocation& rates,
                                                           double fps, DataRate bandwidth)
    : bitrate(rates), target_bitrate(rates), framerate_fps(fps), bandwidth_allocation(bandwidth) {}

// Only this form lets the target allocation differ from the rates actually applied.
VideoEncoder::RateControlParameters::RateControlParameters(
    const VideoBitrateAllocation& target, const VideoBitrateAllocation& rates, double fps,
    DataRate bandwidth)
    : bitrate(rates), target_bitrate(target), framerate_fps(fps), bandwidth_allocation(bandwidth) {}

VideoEncoder::RateControlParameters::RateControlParameters(const RateControlParameters&) = default;
VideoEncoder::RateControlParameters& VideoEncoder::RateControlParameters::operator=(
    const RateControlParameters&) = default;
VideoEncoder::RateControlParameters::~RateControlParameters() = default;

// By default the two InitEncode overloads call each other. This one unpacks the core count and
// payload size, and the other rebuilds Settings, so a subclass must override at least one of them
// or the calls never end.
int VideoEncoder::InitEncode(const VideoCodec* codec_settings,
                             const VideoEncoder::Settings& settings) {
  return InitEncode(codec_settings, settings.number_of_cores,
                    settings.max_payload_size);
}

// Settings built on this path always report no loss-notification support.
int32_t VideoEncoder::InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                                 size_t max_payload_size) {
  const Settings settings(Capabilities(/*supports_loss_notification=*/false), number_of_cores,
                          max_payload_size);
  return InitEncode(codec_settings, settings);
}

VideoEncoder::EncoderInfo VideoEncoder::GetEncoderInfo() const {
  return EncoderInfo();
}

// prefers_late_decoding is written as a literal false, not read from a field.
std::string VideoDecoder::DecoderInfo::ToString() const {
  return "DecoderInfo { prefers_late_decoding = false, implementation_name = '" +
         implementation_name + "', is_hardware_accelerated = " +
         (is_hardware_accelerated ? "true" : "false") + " }";
}

// The two Decode overloads also forward to each other, so an implementation has to override one.
// On this path the missing_frames flag is dropped.
int32_t VideoDecoder::Decode(const EncodedImage& input_image, bool /*missing_frames*/,
                             int64_t render_time_ms) {
  return Decode(input_image, render_time_ms);
}

int32_t VideoDecoder::Decode(const EncodedImage& input_image, int64_t render_time_ms) {
  return Decode(input_image, false, render_time_ms);
}

// Only the implementation name is filled; every other field keeps its default.
VideoDecoder::DecoderInfo VideoDecoder::GetDecoderInfo() const {
  DecoderInfo info;
  info.implementation_name = ImplementationName();
  return info;
}

const char* VideoDecoder::ImplementationName() const {
  return "unknown";
}

// With a scalability mode the result stays default-constructed. Otherwise the format is supported
// when IsSameCodec matches it against one of the supported formats.
CodecSupport VideoEncoderFactory::QueryCodecSupport(
    const SdpVideoFormat& format, std::optional<std::string> scalability_mode) const {
  CodecSupport support;
  if (!scalability_mode) support.is_supported = format.IsCodecInList(GetSupportedFormats());
  return support;
}

// Same rule as the encoder factory, with reference scaling in place of the scalability mode.
CodecSupport VideoDecoderFactory::QueryCodecSupport(const SdpVideoFormat& format,
                                                    bool reference_scaling) const {
  CodecSupport support;
  if (!reference_scaling) support.is_supported = format.IsCodecInList(GetSupportedFormats());
  return support;
}

}  // namespace webrtc
