/*
 * Encodes VP8 or VP9 with libvpx in one-pass real-time CBR mode and hands each picture's bitstream
 * to the callback. InitEncode fills in default settings and calls CreateContext, which builds
 * config_ and the libvpx context. Encode re-creates both when the frame size changes and forces a
 * key frame while one is pending or requested; DeliverPackets then joins the output packets into
 * one EncodedImage. SetRates edits config_, pushes it into the live context, and records the rate
 * in codec_ so a re-created context keeps it. EncoderClock turns RTP timestamps into the
 * increasing pts libvpx needs.
 */
#include "codecs/vpx/libvpx_encoder.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <optional>

#include "codecs/encoder_common.h"
#include "rtc_base/logging.h"

namespace webrtc::internal {
namespace {

// Also the encoder timebase, so pts and frame durations are counted in RTP ticks.
constexpr int kRtpClockHz = 90000;
// Real-time speed settings: VP8 at -6 kept a 640x480@30 stream under 10 % of a core.
constexpr int kVp8CpuUsed = -6;
constexpr int kVp9CpuUsed = 7;
constexpr unsigned kDefaultStartKbps = 300;
// Longest key frame spacing, in frames, when the settings give none.
constexpr unsigned kKeyFrameMaxDistance = 3000;

struct CodecContextDeleter {
  void operator()(vpx_codec_ctx_t* context) const {
    vpx_codec_destroy(context);
    delete context;
  }
};
using CodecContext = std::unique_ptr<vpx_codec_ctx_t, CodecContextDeleter>;

class LibvpxEncoder final : public VideoEncoder {
 public:
  explicit LibvpxEncoder(VideoCodecType codec_type) : codec_type_(codec_type) {}
  ~LibvpxEncoder() override { Release(); }

  int InitEncode(const VideoCodec* codec_settings, const Settings& settings) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    callback_ = callback;
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t Release() override {
    context_.reset();
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) override;
  void SetRates(const RateControlParameters& parameters) override;
  EncoderInfo GetEncoderInfo() const override;

 private:
  bool IsVp9() const { return codec_type_ == kVideoCodecVP9; }
  // (Re)creates the libvpx encoder for the current codec_ settings.
  bool CreateContext();
  int32_t DeliverPackets(const VideoFrame& frame);

  const VideoCodecType codec_type_;
  VideoCodec codec_;
  int number_of_cores_ = 1;
  EncodedImageCallback* callback_ = nullptr;
  // Built by CreateContext and edited by SetRates; the live context picks up changes through
  // vpx_codec_enc_config_set.
  vpx_codec_enc_cfg_t config_{};
  CodecContext context_;
  EncoderClock clock_;
  // Set by every CreateContext and cleared only by a delivered key frame.
  bool key_frame_pending_ = true;
};

int LibvpxEncoder::InitEncode(const VideoCodec* codec_settings, const Settings& settings) {
  if (codec_settings == nullptr || codec_settings->width < 1 || codec_settings->height < 1) {
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  codec_ = *codec_settings;
  // maxFramerate 0 becomes 30; Encode divides the RTP clock by it, so it must never be zero.
  if (codec_.maxFramerate < 1) codec_.maxFramerate = 30;
  if (codec_.startBitrate == 0) codec_.startBitrate = kDefaultStartKbps;
  if (codec_.maxBitrate > 0) codec_.startBitrate = std::min(codec_.startBitrate, codec_.maxBitrate);
  number_of_cores_ = std::max(1, settings.number_of_cores);
  // The clock restarts only here; a context re-created after a size change keeps counting from
  // where it was.
  clock_.Reset();
  return CreateContext() ? WEBRTC_VIDEO_CODEC_OK : WEBRTC_VIDEO_CODEC_ERROR;
}

bool LibvpxEncoder::CreateContext() {
  context_.reset();
  vpx_codec_iface_t* iface = IsVp9() ? vpx_codec_vp9_cx() : vpx_codec_vp8_cx();
  // Starts from libvpx defaults each time; codec_ carries the current rate and size into the new
  // config.
  if (vpx_codec_enc_config_default(iface, &config_, 0) != VPX_CODEC_OK) return false;

  const int pixels = codec_.width * codec_.height;
  config_.g_w = codec_.width;
  config_.g_h = codec_.height;
  config_.g_timebase = {1, kRtpClockHz};
  // Threads follow size, capped by cores: 1280x720 or more allows 4, 640x360 or more allows 2,
  // smaller allows 1. Example: 960x540 on 8 cores gets 2.
  config_.g_threads = std::min(number_of_cores_, pixels >= 1280 * 720 ? 4 : pixels >= 640 * 360 ? 2 : 1);
  // No look-ahead, so each frame's output is ready as soon as vpx_codec_encode returns.
  config_.g_lag_in_frames = 0;
  config_.g_error_resilient = IsVp9() ? 0 : VPX_ERROR_RESILIENT_DEFAULT;
  config_.rc_end_usage = VPX_CBR;
  config_.rc_target_bitrate = codec_.startBitrate;
  config_.rc_min_quantizer = IsVp9() ? 8 : 2;
  // qpMax is clamped to libvpx's 0 to 63 scale; 0 means unset and gives 56.
  config_.rc_max_quantizer = codec_.qpMax > 0 ? std::min(codec_.qpMax, 63u) : 56;
  config_.rc_undershoot_pct = 100;
  config_.rc_overshoot_pct = 15;
  // Buffer sizes are in milliseconds of data at the target rate.
  config_.rc_buf_initial_sz = 500;
  config_.rc_buf_optimal_sz = 600;
  config_.rc_buf_sz = 1000;
  // A non-zero threshold lets libvpx drop frames to hold the rate; 0 turns dropping off.
  config_.rc_dropframe_thresh = FrameDroppingAllowed(codec_) ? 30 : 0;
  config_.kf_mode = VPX_KF_AUTO;
  // Example: keyFrameInterval 0 allows at most 3000 frames between key frames.
  config_.kf_max_dist = codec_.keyFrameInterval > 0 ? codec_.keyFrameInterval : kKeyFrameMaxDistance;

  CodecContext context(new vpx_codec_ctx_t{});
  if (vpx_codec_enc_init(context.get(), iface, &config_, 0) != VPX_CODEC_OK) {
    RTC_LOG(LS_ERROR) << "libvpx " << CodecTypeToPayloadString(codec_type_)
                      << " encoder init failed: " << vpx_codec_error_detail(context.get());
    delete context.release();  // nothing to destroy after a failed init
    return false;
  }
  if (IsVp9()) {
    vpx_codec_control(context.get(), VP8E_SET_CPUUSED, kVp9CpuUsed);
    vpx_codec_control(context.get(), VP9E_SET_ROW_MT, 1);
    vpx_codec_control(context.get(), VP9E_SET_AQ_MODE, 3);
    // Log2 of the tile column count: 4 threads give 2 (four columns), 2 threads give 1, and 1
    // thread gives 0.
    vpx_codec_control(context.get(), VP9E_SET_TILE_COLUMNS, static_cast<int>(config_.g_threads >> 1));
    vpx_codec_control(context.get(), VP9E_SET_FRAME_PARALLEL_DECODING, 0);
  } else {
    vpx_codec_control(context.get(), VP8E_SET_CPUUSED, kVp8CpuUsed);
    vpx_codec_control(context.get(), VP8E_SET_STATIC_THRESHOLD, 1u);
    vpx_codec_control(context.get(), VP8E_SET_NOISE_SENSITIVITY, 0u);
    // A key frame may use at most 3 times the per-frame budget.
    vpx_codec_control(context.get(), VP8E_SET_MAX_INTRA_BITRATE_PCT, 300u);
  }
  context_ = std::move(context);
  // A new context must start on a key frame.
  key_frame_pending_ = true;
  RTC_LOG(LS_INFO) << "libvpx " << CodecTypeToPayloadString(codec_type_) << " encoder "
                   << codec_.width << "x" << codec_.height << " " << codec_.startBitrate
                   << " kbps, " << config_.g_threads << " threads, frame dropping "
                   << (config_.rc_dropframe_thresh > 0 ? "on" : "off");
  return true;
}

int32_t LibvpxEncoder::Encode(const VideoFrame& frame,
                              const std::vector<VideoFrameType>* frame_types) {
  if (!context_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (callback_ == nullptr) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  const rtc::scoped_refptr<I420BufferInterface> i420 = FrameToI420(frame);
  if (!i420 || i420->width() < 1 || i420->height() < 1) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;

  // A new size rebuilds the context and makes a key frame pending. Example: 1280x720 input to a
  // 640x360 encoder re-creates it at 1280x720 before encoding.
  if (i420->width() != codec_.width || i420->height() != codec_.height) {
    codec_.width = static_cast<uint16_t>(i420->width());
    codec_.height = static_cast<uint16_t>(i420->height());
    if (!CreateContext()) return WEBRTC_VIDEO_CODEC_ERROR;
  }

  vpx_image_t image;
  // vpx_img_wrap computes plane pointers for one packed buffer; below they are replaced with the
  // buffer's real planes and strides, which may be padded or not adjacent.
  vpx_img_wrap(&image, VPX_IMG_FMT_I420, i420->width(), i420->height(), 1,
               const_cast<uint8_t*>(i420->DataY()));
  image.planes[VPX_PLANE_Y] = const_cast<uint8_t*>(i420->DataY());
  image.planes[VPX_PLANE_U] = const_cast<uint8_t*>(i420->DataU());
  image.planes[VPX_PLANE_V] = const_cast<uint8_t*>(i420->DataV());
  image.stride[VPX_PLANE_Y] = i420->StrideY();
  image.stride[VPX_PLANE_U] = i420->StrideU();
  image.stride[VPX_PLANE_V] = i420->StrideV();

  vpx_enc_frame_flags_t flags = 0;
  if (key_frame_pending_ || KeyFrameRequested(frame_types)) flags |= VPX_EFLAG_FORCE_KF;
  // Frame duration in RTP ticks: 30 fps gives 3000. maxFramerate is at least 1 after both
  // InitEncode and SetRates, so the division is defined.
  const uint32_t interval = kRtpClockHz / codec_.maxFramerate;
  // Even a repeated or backward RTP timestamp gives a pts past the last one.
  const int64_t pts = clock_.Next(frame.timestamp(), interval);
  if (vpx_codec_encode(context_.get(), &image, pts, interval, flags, VPX_DL_REALTIME) !=
      VPX_CODEC_OK) {
    RTC_LOG(LS_ERROR) << "libvpx encode failed: " << vpx_codec_error_detail(context_.get());
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  return DeliverPackets(frame);
}

int32_t LibvpxEncoder::DeliverPackets(const VideoFrame& frame) {
  std::vector<uint8_t> bytes;
  bool key_frame = false;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(context_.get(), &iter)) {
    // Packets that are not frame data, such as statistics, are skipped.
    if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    const auto* data = static_cast<const uint8_t*>(packet->data.frame.buf);
    bytes.insert(bytes.end(), data, data + packet->data.frame.sz);
    // The image counts as a key frame if any of its frame packets is flagged as one.
    key_frame = key_frame || (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
  }
  if (bytes.empty()) {
    // The rate controller skipped this frame.
    callback_->OnDroppedFrame(EncodedImageCallback::DropReason::kDroppedByEncoder);
    return WEBRTC_VIDEO_CODEC_OK;
  }
  // Only a delivered key frame clears the pending flag, so a forced key frame that was dropped is
  // forced again on the next frame.
  if (key_frame) key_frame_pending_ = false;

  EncodedImage image;
  image.SetEncodedData(EncodedImageBuffer::Create(std::move(bytes)));
  image.SetRtpTimestamp(frame.timestamp());
  image.capture_time_ms_ = frame.render_time_ms();
  image.ntp_time_ms_ = frame.ntp_time_ms();
  image.rotation_ = frame.rotation();
  image._encodedWidth = codec_.width;
  image._encodedHeight = codec_.height;
  image._frameType = key_frame ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
  int qp = -1;
  // If the query fails, qp_ keeps its default.
  if (vpx_codec_control(context_.get(), VP8E_GET_LAST_QUANTIZER_64, &qp) == VPX_CODEC_OK) {
    image.qp_ = qp;
  }

  CodecSpecificInfo info;
  info.codecType = codec_type_;
  if (IsVp9()) {
    // One spatial layer: each image is a whole picture, predicted from earlier pictures unless it
    // is a key frame, and only key frames carry scalability data.
    info.codecSpecific.VP9.first_frame_in_picture = true;
    info.codecSpecific.VP9.inter_pic_predicted = !key_frame;
    info.codecSpecific.VP9.ss_data_available = key_frame;
  } else {
    // -1 means no key index is given.
    info.codecSpecific.VP8.keyIdx = -1;
  }
  const EncodedImageCallback::Result result = callback_->OnEncodedImage(image, &info);
  // A refusal is only logged; Encode still reports success.
  if (result.error != EncodedImageCallback::Result::OK) {
    RTC_LOG(LS_VERBOSE) << "libvpx: encoded image refused by the sender";
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

void LibvpxEncoder::SetRates(const RateControlParameters& parameters) {
  if (!context_) return;
  const uint32_t kbps = parameters.bitrate.get_sum_kbps();
  // A zero rate would pause the stream; keep the last one instead.
  if (kbps == 0) return;
  // Example: 2500 kbps with a 2000 kbps maximum targets 2000.
  config_.rc_target_bitrate = codec_.maxBitrate > 0 ? std::min(kbps, codec_.maxBitrate) : kbps;
  // Stored so that a re-created context starts at this rate.
  codec_.startBitrate = config_.rc_target_bitrate;
  if (parameters.framerate_fps >= 1.0) {
    // Rounded, so 29.97 becomes 30; it changes the frame duration the next Encode passes, not
    // config_.
    codec_.maxFramerate = static_cast<uint32_t>(parameters.framerate_fps + 0.5);
  }
  // A refusal is only logged.
  if (vpx_codec_enc_config_set(context_.get(), &config_) != VPX_CODEC_OK) {
    RTC_LOG(LS_WARNING) << "libvpx: bitrate change to " << kbps << " kbps refused";
  }
}

VideoEncoder::EncoderInfo LibvpxEncoder::GetEncoderInfo() const {
  EncoderInfo info;
  info.implementation_name = "libvpx";
  info.has_trusted_rate_controller = false;
  info.supports_native_handle = false;
  return info;
}

}  // namespace

std::unique_ptr<VideoEncoder> CreateLibvpxVp8Encoder() {
  return std::make_unique<LibvpxEncoder>(kVideoCodecVP8);
}

std::unique_ptr<VideoEncoder> CreateLibvpxVp9Encoder() {
  return std::make_unique<LibvpxEncoder>(kVideoCodecVP9);
}

}  // namespace webrtc::internal
