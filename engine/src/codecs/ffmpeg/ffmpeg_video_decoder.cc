/*
 * Decodes H.264 and H.265 with libavcodec and hands each picture to the registered callback as an
 * I420 frame taken from a buffer pool. Configure opens a codec context, plus a parser when access
 * units must be gathered, and must succeed before Decode; every failure leaves no context, so
 * Decode reports UNINITIALIZED. Decode copies the input into a zero-padded buffer, then either
 * sends it whole or lets the parser cut it into access units; SendAndReceive feeds one packet and
 * ReceiveFrames drains every finished picture. The RTP timestamp rides through libavcodec as the
 * packet pts and comes back on the decoded frame. Release frees everything, and Configure and the
 * destructor both run it.
 */
#include "codecs/ffmpeg/ffmpeg_video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}
#include <libyuv/convert.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/video/i420_buffer.h"
#include "codecs/ffmpeg/ffmpeg_log.h"
#include "common_video/i420_buffer_pool.h"
#include "rtc_base/logging.h"

namespace webrtc::internal {
namespace {

// Deleters so that each unique_ptr frees its libavcodec object through the matching free or close
// call.
struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ParserDeleter {
  void operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
};
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// A decoded AVFrame as an I420 buffer of the pool; null for pixel formats we do not convert.
rtc::scoped_refptr<I420Buffer> CopyToI420(const AVFrame& frame, I420BufferPool& pool) {
  const int width = frame.width;
  const int height = frame.height;
  // A frame without a size cannot be converted; the null result makes ReceiveFrames report an
  // error.
  if (width < 1 || height < 1) return nullptr;
  rtc::scoped_refptr<I420Buffer> buffer = pool.CreateBuffer(width, height);
  const auto format = static_cast<AVPixelFormat>(frame.format);
  int result = -1;
  // The J variants are the full-range forms of the same layouts and take the same copy path; the
  // output frame carries no range information.
  if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) {
    result = libyuv::I420Copy(frame.data[0], frame.linesize[0], frame.data[1], frame.linesize[1],
                              frame.data[2], frame.linesize[2], buffer->MutableDataY(),
                              buffer->StrideY(), buffer->MutableDataU(), buffer->StrideU(),
                              buffer->MutableDataV(), buffer->StrideV(), width, height);
  } else if (format == AV_PIX_FMT_YUV422P || format == AV_PIX_FMT_YUVJ422P) {
    // 4:2:2 chroma planes are halved vertically to fit 4:2:0.
    result = libyuv::I422ToI420(frame.data[0], frame.linesize[0], frame.data[1],
                                frame.linesize[1], frame.data[2], frame.linesize[2],
                                buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(),
                                buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(),
                                width, height);
  } else if (format == AV_PIX_FMT_YUV444P || format == AV_PIX_FMT_YUVJ444P) {
    // 4:4:4 chroma planes are halved in both directions.
    result = libyuv::I444ToI420(frame.data[0], frame.linesize[0], frame.data[1],
                                frame.linesize[1], frame.data[2], frame.linesize[2],
                                buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(),
                                buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(),
                                width, height);
  }
  // result stays -1 for any other pixel format, so only these three layouts and their J forms
  // produce a buffer.
  return result == 0 ? buffer : nullptr;
}

class FfmpegVideoDecoder final : public VideoDecoder {
 public:
  // `gather_access_units`: pass the input through the codec's parser first.
  FfmpegVideoDecoder(AVCodecID codec_id, bool gather_access_units)
      : codec_id_(codec_id), gather_access_units_(gather_access_units) {}
  ~FfmpegVideoDecoder() override { Release(); }

  bool Configure(const Settings& settings) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t Release() override {
    parser_.reset();
    context_.reset();
    frame_.reset();
    packet_.reset();
    buffer_pool_.Release();
    return WEBRTC_VIDEO_CODEC_OK;
  }
  const char* ImplementationName() const override { return "FFmpeg"; }

 private:
  int32_t SendAndReceive(const uint8_t* data, int size, int64_t pts);
  int32_t ReceiveFrames();

  const AVCodecID codec_id_;
  // True for H.265: input passes through parser_ before reaching the decoder. False sends each
  // input straight to libavcodec.
  const bool gather_access_units_;
  ParserPtr parser_;
  CodecContextPtr context_;
  FramePtr frame_;
  PacketPtr packet_;
  // Reused across Decode calls, so the padded copy keeps its capacity instead of reallocating
  // every time.
  std::vector<uint8_t> padded_input_;
  // Every output buffer comes from this pool; Release empties it.
  I420BufferPool buffer_pool_;
  DecodedImageCallback* callback_ = nullptr;
};

bool FfmpegVideoDecoder::Configure(const Settings& settings) {
  // Drops any earlier context first, so a failure below leaves the decoder unconfigured.
  Release();
  RouteFfmpegLogsOnce();
  const AVCodec* codec = avcodec_find_decoder(codec_id_);
  if (codec == nullptr) {
    RTC_LOG(LS_ERROR) << "FFmpeg has no decoder for codec " << codec_id_;
    return false;
  }
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return false;
  // Between 1 and 4 threads: 8 cores give 4, and a report of 0 cores gives 1.
  context->thread_count = std::clamp(settings.number_of_cores(), 1, 4);
  // Slice threads keep decoding frame by frame; frame threads would delay output.
  context->thread_type = FF_THREAD_SLICE;
  // Asks libavcodec to output each picture without reordering delay.
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Without the parser, CHUNKS lets H.264 input arrive as pieces of a picture, such as single NAL
  // units, rather than only as whole access units.
  if (!gather_access_units_)
    context->flags2 |= AV_CODEC_FLAG2_CHUNKS;
  const RenderResolution resolution = settings.max_render_resolution();
  // When known, the maximum render resolution is passed as the initial coded size.
  if (resolution.Valid()) {
    context->coded_width = resolution.Width();
    context->coded_height = resolution.Height();
  }
  if (avcodec_open2(context.get(), codec, nullptr) < 0) {
    RTC_LOG(LS_ERROR) << "FFmpeg: cannot open the decoder for codec " << codec_id_;
    return false;
  }
  if (gather_access_units_) {
    // The parser is created for the same codec ID as the context, since av_parser_parse2 below
    // takes both.
    parser_.reset(av_parser_init(codec_id_));
    if (!parser_) {
      RTC_LOG(LS_ERROR) << "FFmpeg has no parser for codec " << codec_id_;
      return false;
    }
  }
  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  if (!frame_ || !packet_) return false;
  // Only here does the decoder become configured; every earlier return leaves context_ null.
  context_ = std::move(context);
  return true;
}

int32_t FfmpegVideoDecoder::Decode(const EncodedImage& input_image, bool /*missing_frames*/,
                                  int64_t /*render_time_ms*/) {
  // Both Configure and RegisterDecodeCompleteCallback must have run first.
  if (!context_ || callback_ == nullptr) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (input_image.data() == nullptr || input_image.size() == 0) {
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  // libavcodec reads past the end in its bit readers: give it zeroed padding.
  padded_input_.assign(input_image.data(), input_image.data() + input_image.size());
  // Example: a 1000-byte image becomes 1000 bytes plus AV_INPUT_BUFFER_PADDING_SIZE zero bytes,
  // and only the first 1000 are declared as packet size.
  padded_input_.resize(input_image.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  // The RTP timestamp travels through the decoder as the presentation time.
  const int64_t pts = input_image.RtpTimestamp();
  // Without a parser the whole input goes to libavcodec as one packet.
  if (!parser_)
    return SendAndReceive(padded_input_.data(),
                          static_cast<int>(input_image.size()), pts);

  const uint8_t* data = padded_input_.data();
  int remaining = static_cast<int>(input_image.size());
  int32_t result = WEBRTC_VIDEO_CODEC_OK;
  // The parser may consume bytes without yielding a unit while it buffers up to the start of the
  // next access unit, or yield a unit held since an earlier call; the loop runs until all input is
  // consumed.
  while (remaining > 0) {
    uint8_t* unit = nullptr;
    int unit_size = 0;
    const int used =
        av_parser_parse2(parser_.get(), context_.get(), &unit, &unit_size, data,
                         remaining, pts, pts, 0);
    // A parser error abandons the rest of this input; units already sent have been decoded.
    if (used < 0)
      return WEBRTC_VIDEO_CODEC_ERROR;
    data += used;
    remaining -= used;
    if (unit_size > 0) {
      // parser_->pts is used rather than this call's pts because the unit may have been gathered
      // from an earlier input.
      const int32_t decoded = SendAndReceive(unit, unit_size, parser_->pts);
      // A failed unit does not stop the loop: later units are still decoded, and the last failure
      // is returned.
      if (decoded != WEBRTC_VIDEO_CODEC_OK)
        result = decoded;
    }
    // Stops the loop if the parser neither consumes bytes nor produces a unit, which would
    // otherwise spin forever.
    if (used == 0 && unit_size == 0)
      break;
  }
  return result;
}

int32_t FfmpegVideoDecoder::SendAndReceive(const uint8_t* data,
                                           int size,
                                           int64_t pts) {
  // Clears whatever the previous send left in the reused packet.
  av_packet_unref(packet_.get());
  // The packet borrows the bytes without a buffer reference; data and size are cleared right after
  // sending, so it never keeps pointing into padded_input_ or the parser's memory.
  packet_->data = const_cast<uint8_t*>(data);
  packet_->size = size;
  packet_->pts = pts;
  const int sent = avcodec_send_packet(context_.get(), packet_.get());
  packet_->data = nullptr;
  packet_->size = 0;
  // EAGAIN means the decoder has output waiting; it is not reported as a failure, and the drain
  // below runs anyway.
  if (sent < 0 && sent != AVERROR(EAGAIN)) {
    RTC_LOG(LS_VERBOSE) << "FFmpeg: avcodec_send_packet failed with " << sent;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  return ReceiveFrames();
}

int32_t FfmpegVideoDecoder::ReceiveFrames() {
  // Drains every picture libavcodec has ready; EAGAIN (more input needed) and EOF both end the
  // loop with success.
  while (true) {
    const int received = avcodec_receive_frame(context_.get(), frame_.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return WEBRTC_VIDEO_CODEC_OK;
    if (received < 0) {
      RTC_LOG(LS_VERBOSE) << "FFmpeg: avcodec_receive_frame failed with " << received;
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
    // The copy, pts and format are all read before av_frame_unref releases the frame's data for
    // the next receive.
    const rtc::scoped_refptr<I420Buffer> buffer = CopyToI420(*frame_, buffer_pool_);
    const int64_t pts = frame_->pts;
    const int format = frame_->format;
    av_frame_unref(frame_.get());
    if (!buffer) {
      RTC_LOG(LS_WARNING) << "FFmpeg: unsupported pixel format " << format;
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
    VideoFrame frame = VideoFrame::Builder()
                           .set_video_frame_buffer(buffer)
                           .set_timestamp_rtp(static_cast<uint32_t>(pts))
                           .set_timestamp_us(0)
                           .set_rotation(kVideoRotation_0)
                           .build();
    // Delivered synchronously, before Decode returns.
    callback_->Decoded(frame, std::nullopt, std::nullopt);
  }
}

}  // namespace

std::unique_ptr<VideoDecoder> CreateFfmpegH264Decoder() {
  // H.264 takes its input as it arrives, with no parser.
  return std::make_unique<FfmpegVideoDecoder>(AV_CODEC_ID_H264, false);
}

std::unique_ptr<VideoDecoder> CreateFfmpegH265Decoder() {
  // H.265 gathers each access unit through the parser first.
  return std::make_unique<FfmpegVideoDecoder>(AV_CODEC_ID_HEVC, true);
}

}  // namespace webrtc::internal
