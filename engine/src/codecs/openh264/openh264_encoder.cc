// openh264's headers clash with other H.264 encoders' headers: keep them in this file only.
#include "codecs/openh264/openh264_encoder.h"

#include <wels/codec_api.h>
#include <wels/codec_app_def.h>
#include <wels/codec_def.h>

#include <algorithm>

#include "codecs/encoder_common.h"
#include "rtc_base/logging.h"

namespace webrtc::internal {
namespace {

// Used when the settings give no start bitrate.
constexpr unsigned kDefaultStartKbps = 300;
// Kept unless the settings offer a payload size over 100 bytes.
constexpr size_t kDefaultMaxPayloadSize = 1200;
// RTP video clock rate; it converts frame timestamps into the millisecond times openh264 takes.
constexpr int kRtpTicksPerMs = 90;

// Tears the encoder down in two steps: Uninitialize, then WelsDestroySVCEncoder.
struct EncoderDeleter {
  void operator()(ISVCEncoder* encoder) const {
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
  }
};
using EncoderPtr = std::unique_ptr<ISVCEncoder, EncoderDeleter>;

// Only an explicit packetization-mode of "1" selects non-interleaved mode; a missing parameter or
// any other value falls back to single NAL unit mode.
H264PacketizationMode PacketizationModeOf(const SdpVideoFormat& format) {
  const auto it = format.parameters.find("packetization-mode");
  return it != format.parameters.end() && it->second == "1"
             ? H264PacketizationMode::NonInterleaved
             : H264PacketizationMode::SingleNalUnit;
}

// Wraps one openh264 encoder. InitEncode stores the settings and builds it. Encode converts each
// frame to I420, re-creates the encoder when the size changes, and forces an IDR while one is
// pending or requested; DeliverFrame then hands the joined NAL units to the callback. SetRates
// changes the live encoder's bitrate and frame rate and records both in codec_, so a re-created
// encoder starts from them.
class OpenH264Encoder final : public VideoEncoder {
 public:
  explicit OpenH264Encoder(const SdpVideoFormat& format)
      : packetization_mode_(PacketizationModeOf(format)) {}
  ~OpenH264Encoder() override { Release(); }

  int InitEncode(const VideoCodec* codec_settings, const Settings& settings) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    callback_ = callback;
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t Release() override {
    encoder_.reset();
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) override;
  void SetRates(const RateControlParameters& parameters) override;
  EncoderInfo GetEncoderInfo() const override;

 private:
  bool CreateEncoder();
  void DeliverFrame(const VideoFrame& frame, const SFrameBSInfo& info);

  const H264PacketizationMode packetization_mode_;
  // Settings with defaults filled in; Encode keeps width and height current, and SetRates does the
  // same for startBitrate and maxFramerate.
  VideoCodec codec_;
  int number_of_cores_ = 1;
  size_t max_payload_size_ = kDefaultMaxPayloadSize;
  EncodedImageCallback* callback_ = nullptr;
  EncoderPtr encoder_;
  // Set on every (re)creation and cleared only when an IDR is delivered, so each frame is forced
  // to be an IDR until one actually goes out.
  bool key_frame_pending_ = true;
};

int OpenH264Encoder::InitEncode(const VideoCodec* codec_settings, const Settings& settings) {
  if (codec_settings == nullptr || codec_settings->width < 1 || codec_settings->height < 1) {
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  codec_ = *codec_settings;
  // Example: maxFramerate 0 becomes 30, startBitrate 0 becomes 300 kbps, and a start of 3000 with
  // a maximum of 2000 is cut to 2000.
  if (codec_.maxFramerate < 1) codec_.maxFramerate = 30;
  if (codec_.startBitrate == 0) codec_.startBitrate = kDefaultStartKbps;
  if (codec_.maxBitrate > 0) codec_.startBitrate = std::min(codec_.startBitrate, codec_.maxBitrate);
  number_of_cores_ = std::max(1, settings.number_of_cores);
  // Payload sizes of 100 bytes or less are ignored, and 1200 stays.
  if (settings.max_payload_size > 100) max_payload_size_ = settings.max_payload_size;
  return CreateEncoder() ? WEBRTC_VIDEO_CODEC_OK : WEBRTC_VIDEO_CODEC_ERROR;
}

bool OpenH264Encoder::CreateEncoder() {
  // Frees any previous encoder first; on failure encoder_ stays null, and Encode returns
  // UNINITIALIZED.
  encoder_.reset();
  ISVCEncoder* raw = nullptr;
  if (WelsCreateSVCEncoder(&raw) != 0 || raw == nullptr) {
    RTC_LOG(LS_ERROR) << "openh264: cannot create an encoder";
    return false;
  }
  // Uninitialize on a never-initialised encoder is a no-op, so the deleter is safe from here.
  EncoderPtr encoder(raw);
  int trace_level = WELS_LOG_ERROR;  // its warnings go to standard output otherwise
  encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace_level);

  SEncParamExt params;
  encoder->GetDefaultParams(&params);
  params.iUsageType = codec_.mode == VideoCodecMode::kScreensharing ? SCREEN_CONTENT_REAL_TIME
                                                                   : CAMERA_VIDEO_REAL_TIME;
  params.iPicWidth = codec_.width;
  params.iPicHeight = codec_.height;
  // kbps to bps: 300 becomes 300000.
  params.iTargetBitrate = static_cast<int>(codec_.startBitrate * 1000);
  // Without a maximum, openh264 is given no ceiling.
  params.iMaxBitrate = codec_.maxBitrate > 0 ? static_cast<int>(codec_.maxBitrate * 1000)
                                             : UNSPECIFIED_BIT_RATE;
  params.iRCMode = RC_BITRATE_MODE;
  params.fMaxFrameRate = static_cast<float>(codec_.maxFramerate);
  // Frame skipping follows the codec settings and the field trial, the same rule the libvpx
  // encoder applies.
  params.bEnableFrameSkip = FrameDroppingAllowed(codec_);
  params.uiIntraPeriod = codec_.keyFrameInterval > 0 ? codec_.keyFrameInterval : 0;
  params.uiMaxNalSize = 0;
  // Encoding runs on a single thread.
  params.iMultipleThreadIdc = 1;
  params.bEnableDenoise = false;
  params.bEnableBackgroundDetection = true;
  params.bEnableAdaptiveQuant = true;
  params.bEnableSceneChangeDetect = true;
  params.bEnableLongTermReference = false;
  // CONSTANT_ID keeps the same SPS and PPS ids across IDRs.
  params.eSpsPpsIdStrategy = CONSTANT_ID;
  params.bPrefixNalAddingCtrl = false;
  params.iEntropyCodingModeFlag = 0;  // CAVLC: baseline
  params.iSpatialLayerNum = 1;
  params.iTemporalLayerNum = 1;

  SSpatialLayerConfig& layer = params.sSpatialLayers[0];
  layer.iVideoWidth = codec_.width;
  layer.iVideoHeight = codec_.height;
  layer.fFrameRate = params.fMaxFrameRate;
  layer.iSpatialBitrate = params.iTargetBitrate;
  layer.iMaxSpatialBitrate = params.iMaxBitrate;
  layer.uiProfileIdc = PRO_BASELINE;
  if (packetization_mode_ == H264PacketizationMode::SingleNalUnit) {
    // Every NAL unit must fit one RTP packet.
    layer.sSliceArgument.uiSliceMode = SM_SIZELIMITED_SLICE;
    // Example: with a 1200-byte payload, slices are cut so that each NAL unit stays within 1200
    // bytes.
    layer.sSliceArgument.uiSliceSizeConstraint = static_cast<unsigned>(max_payload_size_);
    params.uiMaxNalSize = static_cast<unsigned>(max_payload_size_);
  } else {
    // Mode 1 can fragment a large NAL unit across packets, so one slice per picture is enough.
    layer.sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
    layer.sSliceArgument.uiSliceNum = 1;
  }

  // On failure the local encoder is freed by its deleter, and encoder_ keeps the null set above.
  if (encoder->InitializeExt(&params) != 0) {
    RTC_LOG(LS_ERROR) << "openh264: InitializeExt failed for " << codec_.width << "x"
                      << codec_.height;
    return false;
  }
  // Input pictures are I420, matching the SSourcePicture that Encode fills in.
  int video_format = videoFormatI420;
  encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &video_format);
  encoder_ = std::move(encoder);
  // A fresh encoder has no reference pictures, so its first output must be an IDR.
  key_frame_pending_ = true;
  RTC_LOG(LS_INFO) << "openh264 encoder " << codec_.width << "x" << codec_.height << " "
                   << codec_.startBitrate << " kbps, packetization-mode "
                   << (packetization_mode_ == H264PacketizationMode::NonInterleaved ? 1 : 0)
                   << ", frame skipping " << (params.bEnableFrameSkip ? "on" : "off");
  return true;
}

int32_t OpenH264Encoder::Encode(const VideoFrame& frame,
                                const std::vector<VideoFrameType>* frame_types) {
  if (!encoder_ || callback_ == nullptr) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  const rtc::scoped_refptr<I420BufferInterface> i420 = FrameToI420(frame);
  // Below 2x2 there is no whole 4:2:0 picture to encode.
  if (!i420 || i420->width() < 2 || i420->height() < 2) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;

  // A size change re-creates the encoder at the new size, which also makes an IDR pending.
  // Example: going from 1280x720 to 640x360 rebuilds the encoder before this frame is encoded.
  if (i420->width() != codec_.width || i420->height() != codec_.height) {
    codec_.width = static_cast<uint16_t>(i420->width());
    codec_.height = static_cast<uint16_t>(i420->height());
    if (!CreateEncoder()) return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // ForceIntraFrame affects the EncodeFrame call that follows.
  if (key_frame_pending_ || KeyFrameRequested(frame_types)) encoder_->ForceIntraFrame(true);

  SSourcePicture picture{};
  picture.iColorFormat = videoFormatI420;
  picture.iPicWidth = i420->width();
  picture.iPicHeight = i420->height();
  picture.iStride[0] = i420->StrideY();
  picture.iStride[1] = i420->StrideU();
  picture.iStride[2] = i420->StrideV();
  picture.pData[0] = const_cast<uint8_t*>(i420->DataY());
  picture.pData[1] = const_cast<uint8_t*>(i420->DataU());
  picture.pData[2] = const_cast<uint8_t*>(i420->DataV());
  // RTP ticks to milliseconds: 900000 becomes 10000. The value wraps along with the 32-bit RTP
  // timestamp.
  picture.uiTimeStamp = frame.timestamp() / kRtpTicksPerMs;

  SFrameBSInfo info{};
  const int result = encoder_->EncodeFrame(&picture, &info);
  if (result != cmResultSuccess) {
    RTC_LOG(LS_ERROR) << "openh264: EncodeFrame failed with " << result;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // Skip and invalid both mean no bitstream for this frame, and the sender is told it was dropped.
  // key_frame_pending_ is left as it was, so a skipped forced IDR is forced again on the next
  // frame.
  if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) {
    callback_->OnDroppedFrame(EncodedImageCallback::DropReason::kDroppedByEncoder);
    return WEBRTC_VIDEO_CODEC_OK;
  }
  DeliverFrame(frame, info);
  return WEBRTC_VIDEO_CODEC_OK;
}

void OpenH264Encoder::DeliverFrame(const VideoFrame& frame, const SFrameBSInfo& info) {
  // The layers' buffers hold the NAL units with their start codes, back to back.
  std::vector<uint8_t> bytes;
  // Each layer's NAL units lie back to back in pBsBuf, so the sum of their lengths is the byte
  // count to copy. Example: NAL lengths 12, 8 and 4000 copy 4020 bytes.
  for (int i = 0; i < info.iLayerNum; ++i) {
    const SLayerBSInfo& layer = info.sLayerInfo[i];
    size_t layer_size = 0;
    for (int n = 0; n < layer.iNalCount; ++n) layer_size += static_cast<size_t>(layer.pNalLengthInByte[n]);
    bytes.insert(bytes.end(), layer.pBsBuf, layer.pBsBuf + layer_size);
  }
  // Nothing is delivered, and no drop is reported either.
  if (bytes.empty()) return;

  const bool key_frame = info.eFrameType == videoFrameTypeIDR;
  // Only a delivered IDR clears the pending flag.
  if (key_frame) key_frame_pending_ = false;

  EncodedImage image;
  image.SetEncodedData(EncodedImageBuffer::Create(std::move(bytes)));
  image.SetRtpTimestamp(frame.timestamp());
  image.capture_time_ms_ = frame.render_time_ms();
  image.ntp_time_ms_ = frame.ntp_time_ms();
  image.rotation_ = frame.rotation();
  // 4:2:0 H.264 cannot carry an odd size: openh264 drops the last column or row.
  image._encodedWidth = codec_.width & ~1u;
  image._encodedHeight = codec_.height & ~1u;
  image._frameType = key_frame ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;

  CodecSpecificInfo codec_info;
  codec_info.codecType = kVideoCodecH264;
  codec_info.codecSpecific.H264.packetization_mode = packetization_mode_;
  codec_info.codecSpecific.H264.idr_frame = key_frame;
  // A refusal is only logged; Encode still returns OK.
  const EncodedImageCallback::Result result = callback_->OnEncodedImage(image, &codec_info);
  if (result.error != EncodedImageCallback::Result::OK) {
    RTC_LOG(LS_VERBOSE) << "openh264: encoded image refused by the sender";
  }
}

void OpenH264Encoder::SetRates(const RateControlParameters& parameters) {
  if (!encoder_) return;
  uint32_t bps = parameters.bitrate.get_sum_bps();
  // A zero rate would pause the stream; keep the last one instead.
  if (bps == 0) return;
  // maxBitrate is in kbps: with 2000 the cap is 2000000 bps.
  if (codec_.maxBitrate > 0) bps = std::min(bps, codec_.maxBitrate * 1000);
  // Kept in kbps, so an encoder re-created after a size change starts at the latest rate.
  codec_.startBitrate = bps / 1000;
  SBitrateInfo bitrate{};
  // Applies to all spatial layers, and there is only one.
  bitrate.iLayer = SPATIAL_LAYER_ALL;
  bitrate.iBitrate = static_cast<int>(bps);
  encoder_->SetOption(ENCODER_OPTION_BITRATE, &bitrate);
  // Rates below 1 fps are ignored. Example: 29.97 is stored as 30 after rounding, while openh264
  // gets the unrounded value.
  if (parameters.framerate_fps >= 1.0) {
    float fps = static_cast<float>(parameters.framerate_fps);
    codec_.maxFramerate = static_cast<uint32_t>(fps + 0.5f);
    encoder_->SetOption(ENCODER_OPTION_FRAME_RATE, &fps);
  }
}

VideoEncoder::EncoderInfo OpenH264Encoder::GetEncoderInfo() const {
  EncoderInfo info;
  info.implementation_name = "OpenH264";
  // Asks for even sizes, matching the 4:2:0 limit that otherwise loses a column or row.
  info.requested_resolution_alignment = 2;
  info.has_trusted_rate_controller = false;
  info.supports_native_handle = false;
  return info;
}

}  // namespace

std::unique_ptr<VideoEncoder> CreateOpenH264Encoder(const SdpVideoFormat& format) {
  return std::make_unique<OpenH264Encoder>(format);
}

}  // namespace webrtc::internal
