// The pass-through codec: encoded images wrapped by NullDecoder come out of NullEncoder with the
// same bytes, timestamps and frame type, and nothing else gets through.

#include <cstring>
#include <optional>
#include <vector>

#include "EncodedVideoFrameBuffer.h"
#include "NullDecoder.h"
#include "NullEncoder.h"
#include "VideoDecoderFactory.h"
#include "VideoEncoderFactory.h"
#include "gtest/gtest.h"

namespace {

using webrtc::EncodedImage;
using webrtc::SdpVideoFormat;
using webrtc::VideoFrame;
using webrtc::VideoFrameBuffer;
using webrtc::VideoFrameType;

// Keeps a copy of each frame the decoder delivers.
class FrameRecorder : public webrtc::DecodedImageCallback {
 public:
  int32_t Decoded(VideoFrame& frame) override {
    frames.push_back(frame);
    return 0;
  }
  std::vector<VideoFrame> frames;
};

class ImageRecorder : public webrtc::EncodedImageCallback {
 public:
  // Records each image and its codec type, using generic when no codec info is given. With refuse
  // set, it reports a send failure.
  Result OnEncodedImage(const EncodedImage& image,
                        const webrtc::CodecSpecificInfo* info) override {
    images.push_back(image);
    codecTypes.push_back(info ? info->codecType : webrtc::kVideoCodecGeneric);
    return Result(refuse ? Result::ERROR_SEND_FAILED : Result::OK);
  }
  std::vector<EncodedImage> images;
  std::vector<webrtc::VideoCodecType> codecTypes;
  bool refuse = false;
};

// Encoded bytes that say when they are freed.
class TrackedBytes : public webrtc::EncodedImageBufferInterface {
 public:
  TrackedBytes(size_t size, bool* freed) : m_bytes(size), m_freed(freed) {
    // Fills the bytes with i * 7, which wraps modulo 256, so their content is not uniform.
    for (size_t i = 0; i < size; ++i) m_bytes[i] = static_cast<uint8_t>(i * 7);
  }
  const uint8_t* data() const override { return m_bytes.data(); }
  uint8_t* data() override { return m_bytes.data(); }
  size_t size() const override { return m_bytes.size(); }

 protected:
  // Protected, so only the reference count can delete the bytes. That delete raises the flag.
  ~TrackedBytes() override { *m_freed = true; }

 private:
  std::vector<uint8_t> m_bytes;
  bool* m_freed;
};

EncodedImage makeImage(rtc::scoped_refptr<webrtc::EncodedImageBufferInterface> bytes,
                       VideoFrameType type, uint32_t rtpTimestamp) {
  EncodedImage image;
  image.SetEncodedData(bytes);
  image.SetFrameType(type);
  image.SetRtpTimestamp(rtpTimestamp);
  // A fixed NTP time, checked on the decoded frame and on the re-encoded image.
  image.ntp_time_ms_ = 123456;
  return image;
}

// Decodes one image with a NullDecoder and returns the single frame it produced, or nothing if it
// produced any other count. A width of 0 skips Configure. The frame's timestamp comes from
// renderTimeMs: 40 ms gives 40000 µs.
std::optional<VideoFrame> decodeOne(const EncodedImage& image, int width, int height,
                                    int64_t renderTimeMs = 40) {
  NullDecoder decoder(SdpVideoFormat("H264"));
  FrameRecorder recorder;
  webrtc::VideoDecoder::Settings settings;
  if (width > 0) {
    settings.set_max_render_resolution(webrtc::RenderResolution(width, height));
    EXPECT_TRUE(decoder.Configure(settings));
  }
  EXPECT_EQ(decoder.RegisterDecodeCompleteCallback(&recorder), 0);
  EXPECT_EQ(decoder.Decode(image, false, renderTimeMs), 0);
  if (recorder.frames.size() != 1) return std::nullopt;
  return recorder.frames.front();
}

TEST(NullCodecFactoryTest, BothFactoriesOfferH264ThenH265WithoutParameters) {
  // The order is part of the expected result: H264, then H265, both without parameters.
  const std::vector<SdpVideoFormat> expected = {SdpVideoFormat("H264"), SdpVideoFormat("H265")};
  EXPECT_EQ(VideoEncoderFactory().GetSupportedFormats(), expected);
  EXPECT_EQ(VideoDecoderFactory().GetSupportedFormats(), expected);
  EXPECT_TRUE(VideoEncoderFactory().QueryCodecSupport(SdpVideoFormat("H265"), std::nullopt)
                  .is_supported);
  EXPECT_FALSE(VideoDecoderFactory().QueryCodecSupport(SdpVideoFormat("VP8"), false).is_supported);
}

TEST(NullCodecFactoryTest, AnyFormatGetsANullCodec) {
  VideoDecoderFactory decoders;
  std::unique_ptr<webrtc::VideoDecoder> decoder =
      decoders.CreateVideoDecoder(SdpVideoFormat("VP9"));
  ASSERT_TRUE(decoder);
  EXPECT_STREQ(decoder->ImplementationName(), "NullDecoder");
  EXPECT_EQ(decoder->GetDecoderInfo().implementation_name, "NullDecoder");

  VideoEncoderFactory encoders;
  std::unique_ptr<webrtc::VideoEncoder> encoder = encoders.CreateVideoEncoder(
      SdpVideoFormat("H264", {{"packetization-mode", "1"}, {"profile-level-id", "42e01f"}}));
  ASSERT_TRUE(encoder);
  const webrtc::VideoEncoder::EncoderInfo info = encoder->GetEncoderInfo();
  EXPECT_EQ(info.implementation_name, "NullEncoder");
  EXPECT_TRUE(info.supports_native_handle);
  EXPECT_TRUE(info.has_trusted_rate_controller);
}

TEST(EncodedFrameBufferTest, WrapsTheEncodedBytesWithoutCopying) {
  bool freed = false;
  // 5000 bytes that report when they are freed, so the test can tell whether frames keep them or
  // copy them.
  rtc::scoped_refptr<rtc::RefCountedObject<TrackedBytes>> bytes(
      new rtc::RefCountedObject<TrackedBytes>(5000, &freed));
  {
    std::optional<VideoFrame> frame = decodeOne(
        makeImage(rtc::scoped_refptr<webrtc::EncodedImageBufferInterface>(bytes.get()),
                  VideoFrameType::kVideoFrameKey, 90000),
        1280, 720);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->rotation(), webrtc::kVideoRotation_0);
    EXPECT_EQ(frame->rtp_timestamp(), 90000u);
    EXPECT_EQ(frame->timestamp_us(), 40000);
    EXPECT_EQ(frame->ntp_time_ms(), 123456);

    rtc::scoped_refptr<VideoFrameBuffer> buffer = frame->video_frame_buffer();
    EXPECT_EQ(buffer->type(), VideoFrameBuffer::Type::kNative);
    EXPECT_EQ(buffer->width(), 1280);
    EXPECT_EQ(buffer->height(), 720);
    // GetI420 shows the encoded bytes as a Y plane: stride 5000, pointing at the same memory. It
    // has no U or V planes. The chroma size is half the render size, 1280x720 giving 640x360.
    const webrtc::I420BufferInterface* encoded = buffer->GetI420();
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->type(), VideoFrameBuffer::Type::kI420);
    EXPECT_EQ(encoded->StrideY(), 5000);
    EXPECT_EQ(encoded->StrideU(), 0);
    EXPECT_EQ(encoded->StrideV(), 0);
    EXPECT_EQ(encoded->DataY(), bytes->data());
    EXPECT_EQ(encoded->DataU(), nullptr);
    EXPECT_EQ(encoded->DataV(), nullptr);
    EXPECT_EQ(encoded->ChromaWidth(), 640);
    EXPECT_EQ(encoded->ChromaHeight(), 360);

    // Someone who asks for pixels gets a picture of the render size.
    rtc::scoped_refptr<webrtc::I420BufferInterface> picture = buffer->ToI420();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 1280);
    EXPECT_EQ(picture->height(), 720);
    // ToI420 gives a real picture of the render size, separate from the encoded bytes.
    EXPECT_NE(picture->DataY(), bytes->data());
  }
  // The last frame is gone: only our own reference keeps the bytes.
  EXPECT_TRUE(bytes->HasOneRef());
  bytes = nullptr;
  EXPECT_TRUE(freed);
}

TEST(EncodedFrameBufferTest, UnconfiguredDecoderGivesZeroSizeAndEmptyImageReadsNothing) {
  rtc::scoped_refptr<webrtc::EncodedImageBuffer> bytes = webrtc::EncodedImageBuffer::Create(300);
  std::optional<VideoFrame> frame =
      decodeOne(makeImage(bytes, VideoFrameType::kVideoFrameDelta, 1), 0, 0);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->video_frame_buffer()->width(), 0);
  EXPECT_EQ(frame->video_frame_buffer()->height(), 0);
  EXPECT_EQ(frame->video_frame_buffer()->GetI420()->StrideY(), 300);
  EXPECT_EQ(frame->video_frame_buffer()->ToI420()->width(), 0);

  // An image with no data gives a zero stride and a null plane instead of failing.
  std::optional<VideoFrame> empty = decodeOne(EncodedImage(), 640, 480);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->video_frame_buffer()->GetI420()->StrideY(), 0);
  EXPECT_EQ(empty->video_frame_buffer()->GetI420()->DataY(), nullptr);
}

TEST(NullCodecTest, CallsBeforeACallbackIsRegisteredAreRefused) {
  NullDecoder decoder(SdpVideoFormat("H264"));
  // Decoding before a callback is registered is refused.
  EXPECT_EQ(decoder.Decode(EncodedImage(), false, 0), WEBRTC_VIDEO_CODEC_UNINITIALIZED);

  std::optional<VideoFrame> frame = decodeOne(
      makeImage(webrtc::EncodedImageBuffer::Create(10), VideoFrameType::kVideoFrameKey, 0), 16,
      16);
  ASSERT_TRUE(frame);
  NullEncoder encoder(SdpVideoFormat("H264"));
  // The encoder also refuses to encode before a callback is registered, even for a valid frame.
  EXPECT_EQ(encoder.Encode(*frame, nullptr), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
}

TEST(NullCodecTest, EncoderEmitsTheDecodedBytesWithTheNegotiatedCodecType) {
  struct Case {
    const char* format;
    VideoFrameType type;
    webrtc::VideoCodecType codecType;
  };
  // H264 reports its own codec type. H265 is expected to come out as generic.
  const Case cases[] = {
      {"H264", VideoFrameType::kVideoFrameKey, webrtc::kVideoCodecH264},
      {"H264", VideoFrameType::kVideoFrameDelta, webrtc::kVideoCodecH264},
      {"H265", VideoFrameType::kVideoFrameKey, webrtc::kVideoCodecGeneric},
  };
  rtc::scoped_refptr<webrtc::EncodedImageBuffer> bytes = webrtc::EncodedImageBuffer::Create(5000);
  // The pattern i * 13 makes the byte-for-byte comparison below meaningful.
  for (size_t i = 0; i < bytes->size(); ++i) bytes->data()[i] = static_cast<uint8_t>(i * 13);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::optional<VideoFrame> frame = decodeOne(makeImage(bytes, c.type, 777000), 1280, 720);
    ASSERT_TRUE(frame);
    NullEncoder encoder(SdpVideoFormat(c.format));
    ImageRecorder recorder;
    webrtc::VideoCodec codec;
    // Initialised with default codec settings, one core and a 1200-byte maximum payload.
    EXPECT_EQ(encoder.InitEncode(&codec, webrtc::VideoEncoder::Settings(
                                             webrtc::VideoEncoder::Capabilities(false), 1, 1200)),
              0);
    EXPECT_EQ(encoder.RegisterEncodeCompleteCallback(&recorder), 0);
    // A key frame is requested, but the check below expects the source's frame type.
    const std::vector<VideoFrameType> askForKey = {VideoFrameType::kVideoFrameKey};
    EXPECT_EQ(encoder.Encode(*frame, &askForKey), 0);
    ASSERT_EQ(recorder.images.size(), 1u);
    const EncodedImage& image = recorder.images.front();
    ASSERT_EQ(image.size(), 5000u);
    // One copy of the bytes, made for the library to send.
    EXPECT_NE(image.data(), bytes->data());
    EXPECT_EQ(std::memcmp(image.data(), bytes->data(), 5000), 0);
    EXPECT_EQ(image.RtpTimestamp(), 777000u);
    EXPECT_EQ(image.ntp_time_ms_, 123456);
    // The source decides the frame type, not the request.
    EXPECT_EQ(image.FrameType(), c.type);
    // The encoded width is left at 0.
    EXPECT_EQ(image._encodedWidth, 0u);
    EXPECT_EQ(recorder.codecTypes.front(), c.codecType);
  }
}

// A native buffer that is not ours: its GetI420 is a real picture, not encoded bytes.
class ForeignNativeBuffer : public VideoFrameBuffer {
 public:
  Type type() const override { return Type::kNative; }
  int width() const override { return 64; }
  int height() const override { return 64; }
  rtc::scoped_refptr<webrtc::I420BufferInterface> ToI420() override { return m_picture; }
  const webrtc::I420BufferInterface* GetI420() const override { return m_picture.get(); }

 private:
  rtc::scoped_refptr<webrtc::I420Buffer> m_picture = webrtc::I420Buffer::Create(64, 64);
};

TEST(NullCodecTest, PicturesAreRefusedAndRefusedImagesAreNotAnError) {
  NullEncoder encoder(SdpVideoFormat("H264"));
  ImageRecorder recorder;
  encoder.RegisterEncodeCompleteCallback(&recorder);
  const VideoFrame picture =
      VideoFrame::Builder().set_video_frame_buffer(webrtc::I420Buffer::Create(64, 64)).build();
  // A plain I420 picture has no encoded bytes to pass on, so it is rejected as a bad parameter.
  EXPECT_EQ(encoder.Encode(picture, nullptr), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
  const VideoFrame foreign =
      VideoFrame::Builder()
          .set_video_frame_buffer(rtc::scoped_refptr<VideoFrameBuffer>(
              new rtc::RefCountedObject<ForeignNativeBuffer>()))
          .build();
  // A native buffer that did not come from the NullDecoder is rejected too, and nothing reaches
  // the callback.
  EXPECT_EQ(encoder.Encode(foreign, nullptr), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
  EXPECT_TRUE(recorder.images.empty());

  std::optional<VideoFrame> frame = decodeOne(
      makeImage(webrtc::EncodedImageBuffer::Create(100), VideoFrameType::kVideoFrameKey, 3), 32,
      32);
  ASSERT_TRUE(frame);
  recorder.refuse = true;
  // A send failure from the callback still leaves Encode returning 0. The image was delivered
  // once.
  EXPECT_EQ(encoder.Encode(*frame, nullptr), 0);
  EXPECT_EQ(recorder.images.size(), 1u);
}

}  // namespace
