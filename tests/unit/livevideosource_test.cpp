#include "livevideosource.h"

#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <chrono>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "fake_video_decoder.h"

namespace {

// A client that does nothing: the test plays its part and calls the source's callbacks.
class FakeClient {
 public:
  class Callback : public SessionCallback {
   protected:
    ~Callback() = default;
  };
  FakeClient(Environment*, Callback*, const char*) {}
};

using Bytes = std::vector<uint8_t>;

Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

Bytes unit(const std::string& hex) { return fromHex("00000001" + hex); }

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A 352 x 288 sequence parameter set, a picture parameter set and slices (contents do not
// matter to the sorting).
const Bytes kSps = unit("6742c00cd9016096c044000003000400000300083c50a920");
const Bytes kPps = unit("68ce3c80");
const Bytes kPps2 = unit("68ce3c81");
const Bytes kIdr = unit("6588840021");
const Bytes kSlice = unit("419a2211");
const Bytes kSei = unit("0605ff");
const Bytes kAud = unit("0910");

class Source : public LiveVideoSource<FakeClient> {
 public:
  Source(std::unique_ptr<webrtc::VideoDecoderFactory>& factory, bool wait = false)
      : LiveVideoSource<FakeClient>("fake://", {}, factory, wait) {}
  bool data(const Bytes& bytes, int64_t ms, const char* id = "video") {
    Bytes copy = bytes;
    return onData(id, copy.data(), static_cast<ssize_t>(copy.size()),
                  timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)});
  }
  using LiveVideoSource<FakeClient>::forgetSessions;
  // Waits until the decoder has taken every queued record, or the time-out.
  bool drained(std::chrono::seconds timeout = std::chrono::seconds(60)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_decoder.queuedRecords() > 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  int keyFrameRequests = 0;

 protected:
  void onFramesDropped() override { ++keyFrameRequests; }
};

struct Fixture {
  explicit Fixture(const char* implementation = "fake")
      : fake(new FakeVideoDecoderFactory(implementation)), factory(fake) {}
  FakeVideoDecoderFactory* fake;
  std::unique_ptr<webrtc::VideoDecoderFactory> factory;
};

TEST(LiveVideoSourceTest, SessionsAcceptedByMediaAndCodec) {
  Fixture f;
  Source source(f.factory);
  EXPECT_FALSE(source.onNewSession("a", "audio", "H264", ""));
  EXPECT_FALSE(source.onNewSession("m", "video", "MJPG", ""));
  EXPECT_FALSE(source.onNewSession("h", "video", "h264", ""));
  EXPECT_TRUE(source.onNewSession("v", "video", "VP9", ""));
  // Data of a refused session is ignored.
  Bytes bytes = join({kSps, kIdr});
  EXPECT_TRUE(source.onData("m", bytes.data(), static_cast<ssize_t>(bytes.size()), timeval{1, 0}));
}

TEST(LiveVideoSourceTest, H264ParameterSetsGoInFrontOfKeyFrames) {
  Fixture f;
  {
    Source source(f.factory);
    ASSERT_TRUE(source.onNewSession("video", "video", "H264", ""));
    source.data(kSps, 1000);
    source.data(kPps, 1000);
    source.data(join({kSei, kIdr}), 1000);
    source.data(kSlice, 1040);
    source.data(kAud, 1080);
    source.data(join({kSlice, kSlice}), 1120);
    // A new sequence parameter set starts the stored sets again; two picture sets both stay.
    source.data(join({kSps, kPps, kPps2, kIdr}), 1160);
    ASSERT_TRUE(f.fake->waitFor([&] { return f.fake->pictures().size() == 5; }));
  }
  ASSERT_EQ(f.fake->created.size(), 1u);  // the second SPS repeats the format
  EXPECT_EQ(f.fake->created[0].format, "H264");
  EXPECT_EQ(f.fake->created[0].width, 352);
  EXPECT_EQ(f.fake->created[0].height, 288);
  const auto decoded = f.fake->pictures();
  EXPECT_EQ(decoded[0].bytes, join({kSps, kPps, kIdr}));
  EXPECT_EQ(decoded[0].type, webrtc::VideoFrameType::kVideoFrameKey);
  EXPECT_EQ(decoded[1].bytes, kSlice);
  EXPECT_EQ(decoded[1].type, webrtc::VideoFrameType::kVideoFrameDelta);
  EXPECT_EQ(decoded[2].bytes, kAud);
  EXPECT_EQ(decoded[3].rtpTimestamp, 1120u);
  EXPECT_EQ(decoded[3].bytes, join({kSlice, kSlice}));  // two slices of one picture
  EXPECT_EQ(decoded[4].bytes, join({kSps, kPps, kPps2, kIdr}));
}

// The slices of one picture reach the codec decoder as one image, in order, key when any of
// them is (FFmpeg takes a picture given slice by slice for as many damaged pictures).
TEST(LiveVideoSourceTest, SlicesOfAPictureAreDecodedTogether) {
  Fixture f;
  {
    Source source(f.factory);
    source.onNewSession("video", "video", "H264", "");
    source.data(join({kSps, kPps, kIdr, kIdr, kIdr}), 1000);
    source.data(join({kSlice, kSlice, kSlice}), 1040);
    ASSERT_TRUE(f.fake->waitFor([&] { return f.fake->pictures().size() == 2; }));
  }
  const auto& decoded = f.fake->decoded;
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0].bytes, join({kSps, kPps, kIdr, kSps, kPps, kIdr, kSps, kPps, kIdr}));
  EXPECT_EQ(decoded[0].type, webrtc::VideoFrameType::kVideoFrameKey);
  EXPECT_EQ(decoded[1].bytes, join({kSlice, kSlice, kSlice}));
}

TEST(LiveVideoSourceTest, UnparsableSpsPostsUnknownSize) {
  Fixture f;
  {
    Source source(f.factory);
    source.onNewSession("video", "video", "H264", "");
    source.data(join({unit("67ffffffff"), kIdr}), 1000);
    source.data(Bytes{1, 2, 3, 4, 5}, 1040);  // no start code: nothing
    source.data(Bytes{}, 1080);
    ASSERT_TRUE(f.fake->waitFor([&] { return f.fake->decoded.size() == 1; }));
  }
  ASSERT_EQ(f.fake->created.size(), 1u);
  EXPECT_EQ(f.fake->created[0].width, 0);
  EXPECT_EQ(f.fake->created[0].height, 0);
  EXPECT_EQ(f.fake->decoded.size(), 1u);
}

TEST(LiveVideoSourceTest, H265ParameterSetsAndPictures) {
  const Bytes vps = unit("40010c01ffff01600000030090000003000003003c95c0");
  const Bytes sps = unit("42010101600000030090000003000003003fa005120171c9265959a4932bc05a020000030002000003000210");
  const Bytes pps = unit("4401c172b46240");
  const Bytes idr = unit("2601af");
  const Bytes cra = unit("2a01af");
  const Bytes prefixSei = unit("4e0105");
  Fixture f;
  {
    Source source(f.factory);
    source.onNewSession("video", "video", "H265", "");
    source.data(join({vps, sps, pps, idr}), 1000);
    source.data(join({prefixSei, cra}), 1040);
    ASSERT_TRUE(f.fake->waitFor([&] { return f.fake->pictures().size() == 2; }));
  }
  ASSERT_EQ(f.fake->created.size(), 1u);
  EXPECT_EQ(f.fake->created[0].format, "H265");
  EXPECT_EQ(f.fake->created[0].width, 642);
  EXPECT_EQ(f.fake->created[0].height, 362);
  const auto decoded = f.fake->pictures();
  EXPECT_EQ(decoded[0].bytes, join({vps, sps, pps, idr}));
  EXPECT_EQ(decoded[0].type, webrtc::VideoFrameType::kVideoFrameKey);
  EXPECT_EQ(decoded[1].bytes, join({prefixSei, cra}));
  EXPECT_EQ(decoded[1].type, webrtc::VideoFrameType::kVideoFrameDelta);
}

TEST(LiveVideoSourceTest, Vp9FramesArePostedWholeAsKeyFrames) {
  Fixture f;
  {
    Source source(f.factory);
    source.onNewSession("video", "video", "VP9", "");
    source.data(Bytes{0x82, 0x49, 0x83}, 1000);
    source.data(Bytes{0x86, 0x00}, 1033);
    ASSERT_TRUE(f.fake->waitFor([&] { return f.fake->decoded.size() == 2; }));
  }
  EXPECT_EQ(f.fake->created.size(), 1u);
  EXPECT_EQ(f.fake->decoded[1].bytes, (Bytes{0x86, 0x00}));
  EXPECT_EQ(f.fake->decoded[1].type, webrtc::VideoFrameType::kVideoFrameKey);
}

// A camera with two video streams feeds the one decoder from the first only, until the client
// starts again; then the new client's first stream is the one decoded.
TEST(LiveVideoSourceTest, OnlyTheFirstVideoSessionIsDecoded) {
  Fixture f;
  {
    Source source(f.factory);
    ASSERT_TRUE(source.onNewSession("main", "video", "H264", ""));
    EXPECT_FALSE(source.onNewSession("sub", "video", "H264", ""));
    EXPECT_FALSE(source.onNewSession("third", "video", "VP9", ""));
    EXPECT_TRUE(source.onNewSession("main", "video", "H264", ""));  // the same one again
    source.data(join({kSps, kPps, kIdr}), 1000, "main");
    source.data(join({kSps, kPps, kIdr}), 1000, "sub");
    source.data(kSlice, 1040, "main");
    ASSERT_TRUE(f.fake->waitFor([&] { return f.fake->decoded.size() == 2; }));

    source.forgetSessions();
    ASSERT_TRUE(source.onNewSession("sub2", "video", "VP9", ""));
    EXPECT_FALSE(source.onNewSession("main2", "video", "H264", ""));
    source.data(kSlice, 1080, "main");  // the old client's stream is no longer read
    source.data(Bytes{0x82, 0x49, 0x83}, 1120, "sub2");
    ASSERT_TRUE(f.fake->waitFor([&] { return f.fake->decoded.size() == 3; }));
  }
  EXPECT_EQ(f.fake->decoded.size(), 3u);
  EXPECT_EQ(f.fake->decoded[2].rtpTimestamp, 1120u);
}

// A stream joined between two key frames asks for a key frame at once, and again after each
// restart of the client; a stream that starts with a key frame asks for nothing.
TEST(LiveVideoSourceTest, StreamJoinedMidwayAsksForAKeyFrame) {
  Fixture f;
  Source source(f.factory);
  source.onNewSession("video", "video", "H264", "");
  source.data(join({kSps, kPps, kIdr}), 1000);
  source.data(kSlice, 1040);
  EXPECT_EQ(source.keyFrameRequests, 0);

  source.forgetSessions();
  source.onNewSession("video", "video", "H264", "");
  source.data(kSlice, 2000);
  EXPECT_EQ(source.keyFrameRequests, 1);
  source.data(join({kSps, kPps, kIdr}), 2040);
  source.data(kSlice, 2080);
  EXPECT_EQ(source.keyFrameRequests, 1);
}

// Hostile input through the real decoders: random NAL units of every type (parameter sets that
// do not parse or announce absurd sizes, slices without them), random VP9 frames and JPEG
// without a header, sent much faster than a camera would. Frames are skipped and logged; the
// source neither crashes nor hangs, and stops at once.
TEST(LiveVideoSourceTest, HostileStreamsThroughTheRealDecoders) {
  std::unique_ptr<webrtc::VideoDecoderFactory> factory = webrtc::CreateBuiltinVideoDecoderFactory();
  std::mt19937 random(7);
  auto bytes = [&](size_t count) {
    Bytes out(count);
    for (uint8_t& byte : out) byte = static_cast<uint8_t>(random());
    return out;
  };
  for (const char* codec : {"H264", "H265", "VP9", "JPEG"}) {
    SCOPED_TRACE(codec);
    Source source(factory);
    ASSERT_TRUE(source.onNewSession("video", "video", codec, ""));
    for (int i = 0; i < 300; ++i) {
      Bytes frame;
      for (int units = 1 + static_cast<int>(random() % 4); units > 0; --units) {
        Bytes unitBytes = bytes(1 + random() % 200);
        // Mostly parameter sets and slices, so that the parsers and decoders see them.
        const uint8_t h264Types[] = {7, 8, 5, 1, 6, 9};
        const uint8_t h265Types[] = {32, 33, 34, 19, 1, 39};
        if (std::string(codec) == "H264") unitBytes[0] = h264Types[random() % 6] | 0x60;
        if (std::string(codec) == "H265") unitBytes[0] = static_cast<uint8_t>(h265Types[random() % 6] << 1);
        frame = join({frame, Bytes{0, 0, 0, 1}, unitBytes});
      }
      if (std::string(codec) == "JPEG") frame = join({Bytes{0xFF, 0xD8}, bytes(64)});
      source.data(frame, 1000 + i);  // 1 ms apart: a camera far above its announced rate
    }
    EXPECT_TRUE(source.drained());  // every record decoded or dropped, none left hanging
  }
}

// Frames from the past are dropped only in front of an FFmpeg decoder.
TEST(LiveVideoSourceTest, FramesFromThePastDroppedForFfmpegOnly) {
  for (const char* implementation : {"FFmpeg", "libvpx"}) {
    SCOPED_TRACE(implementation);
    Fixture f(implementation);
    {
      Source source(f.factory);
      source.onNewSession("video", "video", "H264", "");
      source.data(join({kSps, kPps, kIdr}), 2000);
      ASSERT_TRUE(f.fake->waitFor([&] { return f.fake->decoded.size() == 1; }));
      source.data(kSlice, 1500);
      source.data(kSlice, 1500);  // same as the previous call: posted
      source.data(kSlice, 2100);
      ASSERT_TRUE(f.fake->waitFor([&] { return f.fake->pictures().size() == 3; }));
      const auto decoded = f.fake->pictures();
      const Bytes expected = std::string(implementation) == "FFmpeg" ? kSlice : join({kSlice, kSlice});
      EXPECT_EQ(decoded[1].bytes, expected);
      EXPECT_EQ(decoded[2].rtpTimestamp, 2100u);
    }
  }
}

TEST(LiveVideoSourceTest, SdpParameterSetsStartTheStream) {
  Fixture f;
  {
    Source source(f.factory);
    source.onNewSession("video", "video", "H264",
                        "a=fmtp:96 packetization-mode=1;sprop-parameter-sets="
                        "Z0LADNkBYJbARAAAAwAEAAADAAg8UKkg,aM48gA==;profile-level-id=42c00c\r\n");
    source.data(kIdr, 1000);
    ASSERT_TRUE(f.fake->waitFor([&] { return f.fake->decoded.size() == 1; }));
  }
  EXPECT_EQ(f.fake->created.at(0).width, 352);
  EXPECT_EQ(f.fake->decoded[0].bytes, join({kSps, kPps, kIdr}));
}

Bytes makeJpeg(int width, int height) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3, 128);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes jpeg(out, out + size);
  jpeg_destroy_compress(&cinfo);
  free(out);
  return jpeg;
}

TEST(LiveVideoSourceTest, JpegConvertedOnTheCallingThread) {
  Fixture f;
  Source source(f.factory);
  RecordingSink sink;
  source.AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  source.onNewSession("video", "video", "JPEG", "");
  EXPECT_TRUE(source.data(makeJpeg(641, 10), 70000));
  // The picture went through the scaler before onData returned.
  const std::vector<webrtc::VideoFrame> frames = sink.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].width(), 641);
  EXPECT_EQ(frames[0].height(), 10);
  EXPECT_EQ(frames[0].id(), 4464);
  EXPECT_EQ(frames[0].timestamp(), 70000u);
  EXPECT_EQ(frames[0].video_frame_buffer()->GetI420()->StrideU(), 321);

  Bytes truncated = makeJpeg(64, 64);
  truncated.resize(truncated.size() / 2);
  const Bytes headerless(truncated.begin() + 2, truncated.end());
  EXPECT_FALSE(source.data(headerless, 70040));
  EXPECT_FALSE(source.data(Bytes{0xff, 0xd8, 0xff}, 70080));
  source.data(truncated, 70120);  // decoded partly or refused; never a crash
  source.RemoveSink(&sink);
  EXPECT_EQ(f.fake->created.size(), 0u);
}

}  // namespace
