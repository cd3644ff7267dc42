// Encode -> decode round trips through the built-in factories.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "common_video/h264/h264_common.h"
#include "system_wrappers/field_trial.h"

namespace webrtc {
namespace {

// This value is given to every InitEncode as the maximum payload size. The single-NAL test checks
// each H.264 NAL unit against it.
constexpr size_t kMaxPayloadSize = 1200;

// A picture with a moving gradient, so every frame differs from the last.
rtc::scoped_refptr<I420Buffer> SyntheticPicture(int width, int height, int index) {
  // Luma at (x, y) is (x + y + 4 * index) mod 256. For example, x=10, y=5, index=2 gives 23.
  // Chroma is a fixed ramp, so only luma changes between frames.
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      buffer->MutableDataY()[y * buffer->StrideY() + x] =
          static_cast<uint8_t>((x + y + 4 * index) & 0xFF);
    }
  }
  // The loops use the chroma planes' own dimensions, which also suit the odd frame sizes used
  // below.
  for (int y = 0; y < buffer->ChromaHeight(); ++y) {
    for (int x = 0; x < buffer->ChromaWidth(); ++x) {
      buffer->MutableDataU()[y * buffer->StrideU() + x] = static_cast<uint8_t>(64 + x);
      buffer->MutableDataV()[y * buffer->StrideV() + x] = static_cast<uint8_t>(192 - y);
    }
  }
  return buffer;
}

// 3000 ticks of the 90 kHz RTP clock is one frame at 30 fps, and 33333 µs matches it. Index 5
// gives RTP 16000, which the tests later expect to see again.
VideoFrame MakeFrame(int width, int height, int index) {
  return VideoFrame::Builder()
      .set_video_frame_buffer(SyntheticPicture(width, height, index))
      .set_timestamp_rtp(static_cast<uint32_t>(1000 + 3000 * index))
      .set_timestamp_us(int64_t{33333} * index)
      .build();
}

// Stores a copy of each image and its codec type in matching order. A null info is recorded as
// generic so both vectors keep the same length.
class CollectingEncodedCallback : public EncodedImageCallback {
 public:
  Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo* info) override {
    images.push_back(image);
    codec_types.push_back(info ? info->codecType : kVideoCodecGeneric);
    return Result(Result::OK);
  }
  std::vector<EncodedImage> images;
  std::vector<VideoCodecType> codec_types;
};

// Keeps every decoded frame in arrival order, so the tests can count frames and check their sizes
// and timestamps.
class CollectingDecodedCallback : public DecodedImageCallback {
 public:
  int32_t Decoded(VideoFrame& frame) override {
    frames.push_back(frame);
    return 0;
  }
  std::vector<VideoFrame> frames;
};

struct RoundTripCase {
  const char* label;
  SdpVideoFormat format;
  VideoCodecType codec_type;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << c.label;
}

class VideoCodecRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {
 protected:
  // Frame dropping is off, so each input frame must yield exactly one encoded image. The tests
  // count on one image per frame. Bitrates are in kbps, and the settings give one core and a
  // 1200-byte payload limit.
  void SetUp() override {
    encoder_ = encoder_factory_->CreateVideoEncoder(GetParam().format);
    ASSERT_TRUE(encoder_);
    VideoCodec codec;
    codec.codecType = GetParam().codec_type;
    codec.width = 320;
    codec.height = 240;
    codec.startBitrate = 600;
    codec.maxBitrate = 1500;
    codec.maxFramerate = 30;
    codec.SetFrameDropEnabled(false);
    ASSERT_EQ(encoder_->InitEncode(&codec, VideoEncoder::Settings(
                                               VideoEncoder::Capabilities(false), 1,
                                               kMaxPayloadSize)),
              WEBRTC_VIDEO_CODEC_OK);
    ASSERT_EQ(encoder_->RegisterEncodeCompleteCallback(&encoded_), WEBRTC_VIDEO_CODEC_OK);

    // The receive side asks by name only, as a live source does.
    decoder_ = decoder_factory_->CreateVideoDecoder(SdpVideoFormat(GetParam().format.name));
    ASSERT_TRUE(decoder_);
    VideoDecoder::Settings settings;
    settings.set_codec_type(GetParam().codec_type);
    settings.set_max_render_resolution(RenderResolution(320, 240));
    // Configure reports failure as false rather than as an error code.
    ASSERT_TRUE(decoder_->Configure(settings));
    ASSERT_EQ(decoder_->RegisterDecodeCompleteCallback(&decoded_), WEBRTC_VIDEO_CODEC_OK);
  }

  // Only the frame whose index equals key_frame_at requests a key frame, and the default of -1
  // matches none. Indices carry on across calls, so timestamps and the gradient keep advancing.
  void EncodeFrames(int first, int count, int width, int height, int key_frame_at = -1) {
    for (int i = first; i < first + count; ++i) {
      std::vector<VideoFrameType> types = {i == key_frame_at ? VideoFrameType::kVideoFrameKey
                                                             : VideoFrameType::kVideoFrameDelta};
      ASSERT_EQ(encoder_->Encode(MakeFrame(width, height, i), &types), WEBRTC_VIDEO_CODEC_OK);
    }
  }

  // Feeds the images in encode order, with no frames marked missing and a render time of 0.
  void DecodeAll() {
    for (const EncodedImage& image : encoded_.images) {
      EXPECT_EQ(decoder_->Decode(image, false, 0), WEBRTC_VIDEO_CODEC_OK);
    }
  }

  std::unique_ptr<VideoEncoderFactory> encoder_factory_ = CreateBuiltinVideoEncoderFactory();
  std::unique_ptr<VideoDecoderFactory> decoder_factory_ = CreateBuiltinVideoDecoderFactory();
  std::unique_ptr<VideoEncoder> encoder_;
  std::unique_ptr<VideoDecoder> decoder_;
  CollectingEncodedCallback encoded_;
  CollectingDecodedCallback decoded_;
};

// Frame 0 must be a key frame without being asked, and frame 5 only because it was requested.
TEST_P(VideoCodecRoundTripTest, EncodesKeyFramesOnRequestAndDecodesToTheSameSize) {
  EncodeFrames(0, 8, 320, 240, /*key_frame_at=*/5);
  ASSERT_EQ(encoded_.images.size(), 8u);
  for (size_t i = 0; i < encoded_.images.size(); ++i) {
    const EncodedImage& image = encoded_.images[i];
    const bool want_key = i == 0 || i == 5;
    EXPECT_EQ(image._frameType, want_key ? VideoFrameType::kVideoFrameKey
                                         : VideoFrameType::kVideoFrameDelta)
        << "frame " << i;
    EXPECT_EQ(image.RtpTimestamp(), 1000u + 3000u * i);
    EXPECT_EQ(image._encodedWidth, 320u);
    EXPECT_GT(image.size(), 0u);
    EXPECT_EQ(encoded_.codec_types[i], GetParam().codec_type);
  }

  DecodeAll();
  ASSERT_EQ(decoded_.frames.size(), 8u);
  for (size_t i = 0; i < decoded_.frames.size(); ++i) {
    EXPECT_EQ(decoded_.frames[i].width(), 320);
    EXPECT_EQ(decoded_.frames[i].height(), 240);
    EXPECT_EQ(decoded_.frames[i].rtp_timestamp(), 1000u + 3000u * i);
    // Only the RTP timestamp is expected to reach the decoded frame. The microsecond capture time
    // comes out as 0.
    EXPECT_EQ(decoded_.frames[i].timestamp_us(), 0);
  }
}

// A change of input size must force a key frame at index 3 even though none was requested.
TEST_P(VideoCodecRoundTripTest, NewFrameSizeRestartsWithAKeyFrame) {
  EncodeFrames(0, 3, 320, 240);
  EncodeFrames(3, 2, 175, 143);  // odd sizes, as windows can have
  ASSERT_EQ(encoded_.images.size(), 5u);
  EXPECT_EQ(encoded_.images[3]._frameType, VideoFrameType::kVideoFrameKey);
  // 4:2:0 H.264 has no odd sizes: the last column and row are dropped.
  const bool h264 = GetParam().codec_type == kVideoCodecH264;
  // For example, 175x143 encodes as 174x142 for H.264 and unchanged for VP8 and VP9.
  EXPECT_EQ(encoded_.images[3]._encodedWidth, h264 ? 174u : 175u);
  DecodeAll();
  ASSERT_EQ(decoded_.frames.size(), 5u);
  EXPECT_EQ(decoded_.frames[4].width(), h264 ? 174 : 175);
  EXPECT_EQ(decoded_.frames[4].height(), h264 ? 142 : 143);
}

// Return codes are not checked, so either refusing or waiting for more data passes. The only
// requirement is that no frame comes out.
TEST_P(VideoCodecRoundTripTest, DecoderRefusesDeltaBeforeKeyOrNeedsMoreData) {
  EncodeFrames(0, 3, 320, 240);
  // Without the key frame nothing can be shown.
  decoder_->Decode(encoded_.images[1], false, 0);
  decoder_->Decode(encoded_.images[2], false, 0);
  EXPECT_TRUE(decoded_.frames.empty());
}

// The label doubles as the test name, so it may contain only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    BuiltinCodecs, VideoCodecRoundTripTest,
    ::testing::Values(
        RoundTripCase{"VP8", SdpVideoFormat("VP8"), kVideoCodecVP8},
        RoundTripCase{"VP9", SdpVideoFormat("VP9", {{"profile-id", "0"}}), kVideoCodecVP9},
        RoundTripCase{"H264Mode1",
                      SdpVideoFormat("H264", {{"profile-level-id", "42e01f"},
                                              {"level-asymmetry-allowed", "1"},
                                              {"packetization-mode", "1"}}),
                      kVideoCodecH264},
        RoundTripCase{"H264Mode0",
                      SdpVideoFormat("H264", {{"profile-level-id", "42e01f"},
                                              {"packetization-mode", "0"}}),
                      kVideoCodecH264}),
    [](const ::testing::TestParamInfo<RoundTripCase>& param_info) { return param_info.param.label; });

// In packetization mode 0 each NAL unit must fit in one payload. At 640x480 and 2000 kbps, that
// forces the picture into several slices. The first encode is a key frame, so SPS and PPS lead the
// stream.
TEST(OpenH264EncoderTest, SingleNalUnitModeKeepsEveryNalWithinThePayloadSize) {
  auto encoder = CreateBuiltinVideoEncoderFactory()->CreateVideoEncoder(
      SdpVideoFormat("H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "0"}}));
  ASSERT_TRUE(encoder);
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.width = 640;
  codec.height = 480;
  codec.startBitrate = 2000;
  codec.maxFramerate = 30;
  ASSERT_EQ(encoder->InitEncode(&codec, VideoEncoder::Settings(VideoEncoder::Capabilities(false),
                                                               1, kMaxPayloadSize)),
            0);
  CollectingEncodedCallback encoded;
  encoder->RegisterEncodeCompleteCallback(&encoded);
  ASSERT_EQ(encoder->Encode(MakeFrame(640, 480, 0), nullptr), 0);
  ASSERT_EQ(encoded.images.size(), 1u);
  const EncodedImage& image = encoded.images[0];
  // payload_size leaves out the start code, so this compares only the bytes that would be
  // packetized.
  const auto nalus = H264::FindNaluIndices(image.data(), image.size());
  ASSERT_GT(nalus.size(), 3u);  // SPS, PPS and several slices
  for (const H264::NaluIndex& nalu : nalus) EXPECT_LE(nalu.payload_size, kMaxPayloadSize);
  EXPECT_EQ(H264::ParseNaluType(image.data()[nalus[0].payload_start_offset]), H264::kSps);
}

// Live sources hand the decoder one NAL unit at a time: a picture comes out as soon as its
// last slice is in, and the slices before it produce nothing (and no error).
TEST(FfmpegH264DecoderTest, DecodesNalUnitByNalUnit) {
  auto encoder = CreateBuiltinVideoEncoderFactory()->CreateVideoEncoder(
      SdpVideoFormat("H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "0"}}));
  VideoCodec codec;
  codec.width = 640;
  codec.height = 480;
  codec.startBitrate = 2000;
  codec.maxFramerate = 30;
  ASSERT_EQ(encoder->InitEncode(&codec, VideoEncoder::Settings(VideoEncoder::Capabilities(false),
                                                               1, kMaxPayloadSize)),
            0);
  CollectingEncodedCallback encoded;
  encoder->RegisterEncodeCompleteCallback(&encoded);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(encoder->Encode(MakeFrame(640, 480, i), nullptr), 0);
  ASSERT_EQ(encoded.images.size(), 3u);

  auto decoder = CreateBuiltinVideoDecoderFactory()->CreateVideoDecoder(SdpVideoFormat("H264"));
  ASSERT_TRUE(decoder->Configure(VideoDecoder::Settings()));
  CollectingDecodedCallback decoded;
  decoder->RegisterDecodeCompleteCallback(&decoded);
  // Before each NAL unit goes in, the count must still equal the number of finished pictures, so
  // nothing appears early. After the last unit, exactly one frame must have appeared.
  for (size_t picture = 0; picture < encoded.images.size(); ++picture) {
    const EncodedImage& image = encoded.images[picture];
    const auto nalus = H264::FindNaluIndices(image.data(), image.size());
    ASSERT_GT(nalus.size(), 1u);
    for (const H264::NaluIndex& nalu : nalus) {
      EXPECT_EQ(decoded.frames.size(), picture);
      EncodedImage unit;
      // Each unit keeps its own start code. For example, a 4-byte start code at offset 0 with a
      // 20-byte payload gives 24 bytes.
      unit.SetEncodedData(EncodedImageBuffer::Create(
          image.data() + nalu.start_offset,
          nalu.payload_start_offset - nalu.start_offset + nalu.payload_size));
      // The decoded picture must carry this timestamp, which is checked below.
      unit.SetRtpTimestamp(image.RtpTimestamp());
      EXPECT_EQ(decoder->Decode(unit, false, 0), WEBRTC_VIDEO_CODEC_OK);
    }
    ASSERT_EQ(decoded.frames.size(), picture + 1);
    EXPECT_EQ(decoded.frames.back().rtp_timestamp(), image.RtpTimestamp());
    EXPECT_EQ(decoded.frames.back().width(), 640);
  }
}

// Six encoder formats are expected in a fixed order. Index 4 is H.264 packetization mode 1, with
// its parameters printed in key order.
TEST(BuiltinVideoCodecFactoryTest, FormatsAndUnsupportedCodecs) {
  auto encoders = CreateBuiltinVideoEncoderFactory();
  auto decoders = CreateBuiltinVideoDecoderFactory();
  const std::vector<SdpVideoFormat> formats = encoders->GetSupportedFormats();
  ASSERT_EQ(formats.size(), 6u);
  EXPECT_EQ(formats[0].name, "VP8");
  EXPECT_EQ(formats[1].name, "VP9");
  EXPECT_EQ(formats[4].ToString(),
            "Codec name: H264, parameters: { level-asymmetry-allowed=1 packetization-mode=1 "
            "profile-level-id=42e01f }");

  // H.265 is decoded (cameras send it) but never offered for sending.
  EXPECT_NE(decoders->CreateVideoDecoder(SdpVideoFormat("H265")), nullptr);
  // AV1 is neither decoded nor encoded.
  EXPECT_EQ(decoders->CreateVideoDecoder(SdpVideoFormat("AV1")), nullptr);
  EXPECT_EQ(encoders->CreateVideoEncoder(SdpVideoFormat("AV1")), nullptr);
  // High profile is not something openh264 makes.
  EXPECT_EQ(encoders->CreateVideoEncoder(
                SdpVideoFormat("H264", {{"profile-level-id", "640c1f"}})),
            nullptr);
  auto h264 = decoders->CreateVideoDecoder(SdpVideoFormat("H264"));
  ASSERT_TRUE(h264);
  // The implementation name must agree between the direct accessor and GetDecoderInfo.
  EXPECT_STREQ(h264->ImplementationName(), "FFmpeg");
  EXPECT_EQ(h264->GetDecoderInfo().implementation_name, "FFmpeg");
  EXPECT_STREQ(decoders->CreateVideoDecoder(SdpVideoFormat("VP9"))->ImplementationName(),
               "libvpx");
  // Name matching ignores case. A request for reference scaling is unsupported, and VP8 encoding
  // refuses the L1T2 scalability mode.
  EXPECT_TRUE(decoders->QueryCodecSupport(SdpVideoFormat("vp8"), false).is_supported);
  EXPECT_FALSE(decoders->QueryCodecSupport(SdpVideoFormat("VP8"), true).is_supported);
  EXPECT_FALSE(encoders->QueryCodecSupport(SdpVideoFormat("VP8"), "L1T2").is_supported);
}

// With dropping enabled in the settings and a 30 kbps start rate, the field trial alone must keep
// all 20 frames. The index of 7 * i makes consecutive frames differ more.
TEST(EncoderFrameDroppingTest, FieldTrialDisablesFrameSkipping) {
  static const char kTrials[] = "WebRTC-FrameDropper/Disabled/";
  field_trial::InitFieldTrialsFromString(kTrials);
  // A very low rate with dropping allowed by the settings: nothing may be skipped.
  for (const char* name : {"VP8", "H264"}) {
    auto encoder = CreateBuiltinVideoEncoderFactory()->CreateVideoEncoder(
        SdpVideoFormat(name, {{"packetization-mode", "1"}}));
    ASSERT_TRUE(encoder) << name;
    VideoCodec codec;
    codec.width = 320;
    codec.height = 240;
    codec.startBitrate = 30;
    codec.maxFramerate = 30;
    codec.SetFrameDropEnabled(true);
    ASSERT_EQ(encoder->InitEncode(&codec, VideoEncoder::Settings(
                                              VideoEncoder::Capabilities(false), 1, 1200)),
              0);
    CollectingEncodedCallback encoded;
    encoder->RegisterEncodeCompleteCallback(&encoded);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(encoder->Encode(MakeFrame(320, 240, 7 * i), nullptr), 0);
    EXPECT_EQ(encoded.images.size(), 20u) << name;
  }
  // Passing nullptr clears the trials so that later tests in the binary run without them.
  field_trial::InitFieldTrialsFromString(nullptr);
}

}  // namespace
}  // namespace webrtc
