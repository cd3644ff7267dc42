/*
 * Decodes VP8 or VP9 with libvpx and passes every picture to the callback as an I420 copy taken
 * from a buffer pool. Configure builds the libvpx context and arms the need for a key frame.
 * Decode then checks the bitstream header until a first key frame arrives, decodes the input, and
 * drains every picture libvpx returns, along with its last quantizer. Release frees the context
 * and the pool, and the destructor calls it. Decode needs both a configured context and a
 * registered callback.
 */
#include "codecs/vpx/libvpx_decoder.h"

#include <libyuv/convert.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>

#include "api/video/i420_buffer.h"
#include "common_video/i420_buffer_pool.h"
#include "rtc_base/logging.h"

namespace webrtc::internal {
namespace {

// Destroys the libvpx context, then frees the heap struct that holds it.
struct CodecContextDeleter {
  void operator()(vpx_codec_ctx_t* context) const {
    vpx_codec_destroy(context);
    delete context;
  }
};
using CodecContext = std::unique_ptr<vpx_codec_ctx_t, CodecContextDeleter>;

// An 8-bit vpx_image_t as an I420 buffer of the pool; null for formats we cannot convert.
rtc::scoped_refptr<I420Buffer> CopyToI420(const vpx_image_t& image, I420BufferPool& pool) {
  // d_w and d_h are the displayed size, which may be smaller than the allocated planes.
  const int width = static_cast<int>(image.d_w);
  const int height = static_cast<int>(image.d_h);
  rtc::scoped_refptr<I420Buffer> buffer = pool.CreateBuffer(width, height);
  const uint8_t* y = image.planes[VPX_PLANE_Y];
  const uint8_t* u = image.planes[VPX_PLANE_U];
  const uint8_t* v = image.planes[VPX_PLANE_V];
  int result = -1;
  // Each listed layout is converted into 4:2:0; result stays -1 for every other format, such as
  // high bit depth, and null is returned.
  switch (image.fmt) {
    case VPX_IMG_FMT_I420:
      result = libyuv::I420Copy(y, image.stride[0], u, image.stride[1], v, image.stride[2],
                                buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(),
                                buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(),
                                width, height);
      break;
    case VPX_IMG_FMT_I422:
      result = libyuv::I422ToI420(y, image.stride[0], u, image.stride[1], v, image.stride[2],
                                  buffer->MutableDataY(), buffer->StrideY(),
                                  buffer->MutableDataU(), buffer->StrideU(),
                                  buffer->MutableDataV(), buffer->StrideV(), width, height);
      break;
    case VPX_IMG_FMT_I444:
      result = libyuv::I444ToI420(y, image.stride[0], u, image.stride[1], v, image.stride[2],
                                  buffer->MutableDataY(), buffer->StrideY(),
                                  buffer->MutableDataU(), buffer->StrideU(),
                                  buffer->MutableDataV(), buffer->StrideV(), width, height);
      break;
    default:
      break;
  }
  return result == 0 ? buffer : nullptr;
}

// RFC 6386 section 9.1: bit 0 of the frame tag is 0 for a key frame.
bool IsVp8KeyFrame(const uint8_t* data, size_t size) {
  // The frame tag is 3 bytes, so shorter input never counts as a key frame. Example: a first byte
  // of 0x50 has bit 0 clear and is a key frame, while 0x51 is a delta.
  return size >= 3 && (data[0] & 0x01) == 0;
}

// VP9 bitstream format, section 6.2, uncompressed_header(): frame_marker (2 bits, "10"),
// profile_low_bit, profile_high_bit, a reserved zero for profile 3, show_existing_frame,
// frame_type (0 = key frame).
bool IsVp9KeyFrame(const uint8_t* data, size_t size) {
  // A first byte that does not start with binary 10 is not a VP9 frame header.
  if (size < 1 || (data[0] >> 6) != 2) return false;
  // profile_low_bit comes first in the stream, at bit 5, and profile_high_bit sits at bit 4.
  // Example: 0xA0 gives profile 1.
  const int profile = ((data[0] >> 5) & 1) | (((data[0] >> 4) & 1) << 1);
  int bit = profile == 3 ? 3 : 2;  // bits read after the marker
  // Index 0 is bit 5 of the byte; index 2 is bit 3, where show_existing_frame sits for profiles 0
  // to 2.
  const auto read = [&](int index) { return (data[0] >> (5 - index)) & 1; };
  if (read(bit)) return false;  // show_existing_frame
  ++bit;
  // Example: 0x80 (profile 0, frame_type bit 2 clear) is a key frame; 0x84 is not.
  return read(bit) == 0;
}

class LibvpxDecoder final : public VideoDecoder {
 public:
  explicit LibvpxDecoder(VideoCodecType codec_type) : codec_type_(codec_type) {}
  ~LibvpxDecoder() override { Release(); }

  bool Configure(const Settings& settings) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t Release() override {
    context_.reset();
    buffer_pool_.Release();
    return WEBRTC_VIDEO_CODEC_OK;
  }
  const char* ImplementationName() const override { return "libvpx"; }

 private:
  const VideoCodecType codec_type_;
  CodecContext context_;
  I420BufferPool buffer_pool_;
  DecodedImageCallback* callback_ = nullptr;
  // True from Configure until Decode sees a key frame; until then every input that is not a key
  // frame fails.
  bool key_frame_required_ = true;
};

bool LibvpxDecoder::Configure(const Settings& settings) {
  // Drops any earlier context first, so a failure leaves the decoder unconfigured.
  context_.reset();
  vpx_codec_dec_cfg_t config{};
  // 1 to 4 decoder threads: 2 cores give 2, and 16 give 4.
  config.threads = static_cast<unsigned>(std::clamp(settings.number_of_cores(), 1, 4));
  vpx_codec_iface_t* iface =
      codec_type_ == kVideoCodecVP9 ? vpx_codec_vp9_dx() : vpx_codec_vp8_dx();
  CodecContext context(new vpx_codec_ctx_t{});
  if (vpx_codec_dec_init(context.get(), iface, &config, 0) != VPX_CODEC_OK) {
    RTC_LOG(LS_ERROR) << "libvpx " << CodecTypeToPayloadString(codec_type_)
                      << " decoder init failed";
    // After a failed init there is nothing to destroy, so the struct is deleted without the
    // deleter's vpx_codec_destroy.
    delete context.release();
    return false;
  }
  context_ = std::move(context);
  key_frame_required_ = true;
  return true;
}

int32_t LibvpxDecoder::Decode(const EncodedImage& input_image, bool /*missing_frames*/,
                              int64_t /*render_time_ms*/) {
  if (!context_ || callback_ == nullptr) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (input_image.data() == nullptr || input_image.size() == 0) {
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  // Deltas before the first key frame cannot be decoded. The bitstream says what a frame is;
  // the image's frame type may not be set by every depacketiser.
  if (key_frame_required_) {
    const bool key = codec_type_ == kVideoCodecVP9
                         ? IsVp9KeyFrame(input_image.data(), input_image.size())
                         : IsVp8KeyFrame(input_image.data(), input_image.size());
    // A rejected input leaves the flag set, so decoding starts at the first key frame.
    if (!key) return WEBRTC_VIDEO_CODEC_ERROR;
    // Cleared only once; later gaps or damaged deltas do not re-arm it.
    key_frame_required_ = false;
  }
  // A decode failure is logged at verbose level and returned; the key-frame flag stays cleared.
  if (vpx_codec_decode(context_.get(), input_image.data(),
                       static_cast<unsigned>(input_image.size()), nullptr, 0) != VPX_CODEC_OK) {
    RTC_LOG(LS_VERBOSE) << "libvpx decode failed: " << vpx_codec_error_detail(context_.get());
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  vpx_codec_iter_t iter = nullptr;
  // Each call returns the next ready picture, and an input can yield none.
  while (const vpx_image_t* image = vpx_codec_get_frame(context_.get(), &iter)) {
    const rtc::scoped_refptr<I420Buffer> buffer = CopyToI420(*image, buffer_pool_);
    if (!buffer) {
      RTC_LOG(LS_WARNING) << "libvpx: unsupported picture format " << image->fmt;
      // An unsupported format ends the call with an error, and any later pictures from this input
      // are not delivered.
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
    int qp = -1;
    // qp stays -1 if the control does not fill it, and then no qp is reported.
    vpx_codec_control(context_.get(), VPXD_GET_LAST_QUANTIZER, &qp);
    VideoFrame frame = VideoFrame::Builder()
                           .set_video_frame_buffer(buffer)
                           .set_timestamp_rtp(input_image.RtpTimestamp())
                           .set_timestamp_us(0)
                           .set_rotation(input_image.rotation_)
                           .set_color_space(input_image.ColorSpace())
                           .build();
    // Delivered synchronously, with no decode time.
    callback_->Decoded(frame, std::nullopt,
                       qp >= 0 ? std::optional<uint8_t>(static_cast<uint8_t>(qp)) : std::nullopt);
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

}  // namespace

std::unique_ptr<VideoDecoder> CreateLibvpxVp8Decoder() {
  return std::make_unique<LibvpxDecoder>(kVideoCodecVP8);
}

std::unique_ptr<VideoDecoder> CreateLibvpxVp9Decoder() {
  return std::make_unique<LibvpxDecoder>(kVideoCodecVP9);
}

}  // namespace webrtc::internal
