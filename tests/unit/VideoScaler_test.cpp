#include "VideoScaler.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "ScalerGeometry.h"
#include "api/video/i420_buffer.h"
#include "fake_video_decoder.h"

namespace {

using Options = std::map<std::string, std::string>;

TEST(ScalerGeometryTest, FitsRegionsAndComputesOutputSizes) {
  struct Case {
    const char* name;
    ScalerRegion region;
    int requestedWidth;
    int requestedHeight;
    ScalerRegion fitted;
    std::optional<std::pair<int, int>> size;
  };
  const Case cases[] = {
      {"no options", {}, 0, 0, {0, 0, 1280, 720}, std::make_pair(1280, 720)},
      {"width alone", {}, 640, 0, {0, 0, 1280, 720}, std::make_pair(640, 360)},
      {"height alone", {}, 0, 360, {0, 0, 1280, 720}, std::make_pair(640, 360)},
      {"both, aspect not kept", {}, 640, 640, {0, 0, 1280, 720}, std::make_pair(640, 640)},
      {"roi_x alone", {100, 0, 0, 0}, 0, 0, {100, 0, 1180, 720}, std::make_pair(1180, 720)},
      {"roi_width too wide", {0, 0, 2000, 0}, 0, 0, {0, 0, 1280, 720}, std::make_pair(1280, 720)},
      {"roi_x outside", {1280, 10, 0, 0}, 0, 0, {0, 10, 1280, 710}, std::make_pair(1280, 710)},
      {"roi near INT_MAX cannot wrap", {5, 0, INT_MAX, INT_MAX}, 0, 0, {5, 0, 1275, 720},
       std::make_pair(1275, 720)},
      {"tiny width of a tall region", {0, 0, 1280, 720}, 1, 0, {0, 0, 1280, 720}, std::nullopt},
      {"negative width", {}, -640, 0, {0, 0, 1280, 720}, std::nullopt},
      {"zero from a negative height", {}, 0, -1, {0, 0, 1280, 720}, std::nullopt},
      {"absurd width", {}, 100000, 0, {0, 0, 1280, 720}, std::nullopt},
      {"product beyond 32 bits", {}, INT_MAX, 0, {0, 0, 1280, 720}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScalerRegion region = c.region;
    fitRegion(region, 1280, 720);
    EXPECT_EQ(region.x, c.fitted.x);
    EXPECT_EQ(region.y, c.fitted.y);
    EXPECT_EQ(region.width, c.fitted.width);
    EXPECT_EQ(region.height, c.fitted.height);
    EXPECT_EQ(scaledSize(region, c.requestedWidth, c.requestedHeight), c.size);
  }
}

webrtc::VideoFrame picture(int width, int height, uint32_t rtpTimestamp = 0) {
  return webrtc::VideoFrame::Builder()
      .set_video_frame_buffer(webrtc::I420Buffer::Create(width, height))
      .set_timestamp_rtp(rtpTimestamp)
      .set_timestamp_us(70'000'123)
      .build();
}

std::vector<webrtc::VideoFrame> scale(const Options& opts,
                                      const std::vector<std::pair<int, int>>& sizes) {
  VideoScaler scaler(opts);
  RecordingSink sink;
  scaler.AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  uint32_t timestamp = 0x12345;
  for (const auto& [width, height] : sizes) scaler.OnFrame(picture(width, height, timestamp++));
  scaler.RemoveSink(&sink);
  return sink.frames();
}

TEST(VideoScalerTest, OptionsShapeTheOutput) {
  struct Case {
    const char* name;
    Options opts;
    std::vector<std::pair<int, int>> in;
    std::vector<std::pair<int, int>> out;
  };
  const Case cases[] = {
      {"copy at own size", {}, {{1280, 720}}, {{1280, 720}}},
      {"width alone", {{"width", "640"}}, {{1280, 720}}, {{640, 360}}},
      {"crop from roi_x", {{"roi_x", "100"}}, {{1280, 720}}, {{1180, 720}}},
      {"region kept when frames grow", {}, {{640, 480}, {1280, 720}}, {{640, 480}, {640, 480}}},
      {"region derived anew when frames shrink", {}, {{1280, 720}, {640, 480}},
       {{1280, 720}, {640, 480}}},
      {"rotation does not turn pixels", {{"rotation", "90"}}, {{320, 240}}, {{320, 240}}},
      {"negative roi_x ignored", {{"roi_x", "-5"}}, {{320, 240}}, {{320, 240}}},
      {"unusable size skips frames", {{"width", "-2"}}, {{320, 240}, {320, 240}}, {}},
      {"absurd size skips frames", {{"height", "100000"}}, {{320, 240}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<webrtc::VideoFrame> frames = scale(c.opts, c.in);
    ASSERT_EQ(frames.size(), c.out.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].width(), c.out[i].first);
      EXPECT_EQ(frames[i].height(), c.out[i].second);
    }
  }
}

TEST(VideoScalerTest, RebuiltFrameCarriesRotationTimestampsAndId) {
  const std::vector<webrtc::VideoFrame> rotated = scale({{"rotation", "270"}}, {{32, 16}});
  ASSERT_EQ(rotated.size(), 1u);
  EXPECT_EQ(rotated[0].rotation(), webrtc::kVideoRotation_270);
  EXPECT_EQ(rotated[0].timestamp(), 0x12345u);
  EXPECT_EQ(rotated[0].id(), 0x2345);
  EXPECT_EQ(rotated[0].timestamp_us(), 70'000'000);
  EXPECT_EQ(scale({{"rotation", "45"}}, {{32, 16}})[0].rotation(), webrtc::kVideoRotation_0);
}

TEST(VideoScalerTest, WholePictureSharedAndScaledPicturesNeverOverwriteHeldOnes) {
  VideoScaler whole{Options{}};
  RecordingSink wholeSink;
  whole.AddOrUpdateSink(&wholeSink, rtc::VideoSinkWants());
  const webrtc::VideoFrame input = picture(64, 48);
  whole.OnFrame(input);
  whole.RemoveSink(&wholeSink);
  ASSERT_EQ(wholeSink.frames().size(), 1u);
  EXPECT_EQ(wholeSink.frames()[0].video_frame_buffer().get(), input.video_frame_buffer().get());

  // The sink holds every frame: each scaled one needs a buffer of its own, and none is the
  // input's.
  VideoScaler half(Options{{"width", "32"}});
  RecordingSink halfSink;
  half.AddOrUpdateSink(&halfSink, rtc::VideoSinkWants());
  for (int i = 0; i < 3; ++i) half.OnFrame(input);
  half.RemoveSink(&halfSink);
  const std::vector<webrtc::VideoFrame> scaled = halfSink.frames();
  ASSERT_EQ(scaled.size(), 3u);
  for (size_t i = 0; i < scaled.size(); ++i) {
    EXPECT_EQ(scaled[i].width(), 32);
    EXPECT_NE(scaled[i].video_frame_buffer().get(), input.video_frame_buffer().get());
    for (size_t j = 0; j < i; ++j)
      EXPECT_NE(scaled[i].video_frame_buffer().get(), scaled[j].video_frame_buffer().get());
  }
}

TEST(VideoScalerTest, FpsKeepsFramesByPresentationTime) {
  VideoScaler scaler(Options{{"fps", "10"}});
  RecordingSink sink;
  scaler.AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  for (uint32_t ms = 1000; ms < 2000; ms += 33) scaler.OnFrame(picture(32, 16, ms));
  scaler.OnFrame(picture(32, 16, 5));  // timestamps start again
  scaler.RemoveSink(&sink);
  std::vector<uint32_t> passed;
  for (const webrtc::VideoFrame& frame : sink.frames()) passed.push_back(frame.timestamp());
  EXPECT_EQ(passed, (std::vector<uint32_t>{1000, 1132, 1264, 1396, 1528, 1660, 1792, 1924, 5}));
}

// An encoded frame passed through (-o): it stands for bytes that later frames depend on.
class EncodedStandIn : public webrtc::VideoFrameBuffer {
 public:
  Type type() const override { return Type::kNative; }
  int width() const override { return 32; }
  int height() const override { return 16; }
  rtc::scoped_refptr<webrtc::I420BufferInterface> ToI420() override { return nullptr; }
};

TEST(VideoScalerTest, EncodedFramesPassWhateverTheOptions) {
  // A dropped encoded frame would break every frame predicted from it, so neither the rate nor
  // the picture options apply to them.
  VideoScaler scaler(Options{{"fps", "10"}, {"width", "8"}, {"rotation", "90"}});
  RecordingSink sink;
  scaler.AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  const auto encoded = rtc::make_ref_counted<EncodedStandIn>();
  for (uint32_t ms = 1000; ms < 1330; ms += 33) {
    scaler.OnFrame(webrtc::VideoFrame::Builder()
                       .set_video_frame_buffer(encoded)
                       .set_timestamp_rtp(ms)
                       .build());
  }
  scaler.RemoveSink(&sink);
  ASSERT_EQ(sink.frames().size(), 10u);
  for (const webrtc::VideoFrame& frame : sink.frames()) {
    EXPECT_EQ(frame.video_frame_buffer().get(), encoded.get());
  }
}

TEST(VideoScalerTest, OptionsThatAreNotNumbersFailConstruction) {
  EXPECT_THROW(VideoScaler(Options{{"width", "wide"}}), std::invalid_argument);
  EXPECT_THROW(VideoScaler(Options{{"roi_x", "99999999999"}}), std::out_of_range);
}

TEST(VideoScalerTest, RegionReportedBeforeAndAfterFrames) {
  VideoScaler scaler({{"roi_width", "100"}, {"roi_height", "0"}});
  EXPECT_EQ(scaler.roiWidth(), 100);
  EXPECT_EQ(scaler.roiHeight(), 0);
  scaler.OnFrame(picture(320, 240));
  EXPECT_EQ(scaler.roiWidth(), 100);
  EXPECT_EQ(scaler.roiHeight(), 240);
}

}  // namespace
