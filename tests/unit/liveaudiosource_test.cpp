// The live audio source: reading a track's SDP, 10 ms blocks, pacing, the track rules (over a
// fake client and the built-in decoders), and real Matroska files made by ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "AudioBlockQueue.h"
#include "AudioTrackDescription.h"
#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "fileaudiocapturer.h"
#include "liveaudiosource.h"

namespace {

struct RateCase {
  const char* sdp;
  const char* codec;
  bool accepted;
  std::optional<int> rate;
  std::optional<int> channels;
};

TEST(AudioTrackDescriptionTest, ReadsRateAndChannelsBehindTheCodecName) {
  const std::vector<RateCase> cases = {
      {"m=audio 0 RTP/AVP 96\r\na=rtpmap:96 OPUS/48000/2\r\n", "OPUS", true, 48000, 2},
      {"a=rtpmap:96 opus/48000/2\r\n", "OPUS", true, 48000, 2},  // any case
      {"a=rtpmap:0 PCMU/8000\r\n", "PCMU", true, 8000, std::nullopt},
      {"a=rtpmap:96 L16/44100/2", "L16", true, 44100, 2},        // no line end
      {"a=rtpmap:96 OPUS/48000/\r\n", "OPUS", true, 48000, std::nullopt},
      {"a=rtpmap:96 PCMU\r\n", "PCMU", true, std::nullopt, std::nullopt},
      {"a=control:track1\r\n", "PCMU", true, std::nullopt, std::nullopt},  // name absent
      // Matroska AAC: "aac" first occurs in "mode=AAC-hbr", where no "/" follows.
      {"a=rtpmap:96 MPEG4-GENERIC/48000/2\r\na=fmtp:96 streamtype=5;mode=AAC-hbr;config=1190\r\n",
       "AAC", true, std::nullopt, std::nullopt},
      {"a=rtpmap:96 L16/abc\r\n", "L16", false, std::nullopt, std::nullopt},
      {"a=rtpmap:96 OPUS/48000/two\r\n", "OPUS", false, std::nullopt, std::nullopt},
      {"a=rtpmap:96 OPUS/48000x/2\r\n", "OPUS", false, std::nullopt, std::nullopt},
      {"a=rtpmap:96 OPUS/-48000/2\r\n", "OPUS", false, std::nullopt, std::nullopt},
      {"a=rtpmap:96 OPUS/0/2\r\n", "OPUS", false, std::nullopt, std::nullopt},
      {"a=rtpmap:96 OPUS/48000/0\r\n", "OPUS", false, std::nullopt, std::nullopt},
      {"a=rtpmap:96 OPUS/99999999999/2\r\n", "OPUS", false, std::nullopt, std::nullopt},
  };
  for (const RateCase& c : cases) {
    const auto fields = readAudioRateAndChannels(c.sdp, c.codec);
    ASSERT_EQ(fields.has_value(), c.accepted) << c.sdp;
    if (!fields) continue;
    EXPECT_EQ(fields->rate, c.rate) << c.sdp;
    EXPECT_EQ(fields->channels, c.channels) << c.sdp;
  }
}

TEST(AudioTrackDescriptionTest, ReadsFmtpParameters) {
  const auto parameters = readFmtpParameters(
      "a=rtpmap:96 MP4A-LATM/48000/2\r\na=fmtp:96 profile-level-id=30; CPresent=0;config=400023203FC0\r\n"
      "a=fmtp:97 other=1\r\n");
  EXPECT_EQ(parameters, (std::map<std::string, std::string>{
                            {"profile-level-id", "30"}, {"cpresent", "0"}, {"config", "400023203FC0"}}));
  EXPECT_TRUE(readFmtpParameters("a=rtpmap:0 PCMU/8000\r\n").empty());
  EXPECT_TRUE(readFmtpParameters("a=fmtp:96").empty());
  EXPECT_EQ(readFmtpParameters("a=fmtp:96 ;=x;a=;b").size(), 1u);  // only "a" has a name
}

TEST(AudioTrackDescriptionTest, PacesByTheStepBetweenPresentationTimes) {
  EXPECT_EQ(paceDelayMs(20, 5), 15);
  EXPECT_EQ(paceDelayMs(20, 19), 1);
  EXPECT_EQ(paceDelayMs(20, 20), 0);     // on time
  EXPECT_EQ(paceDelayMs(20, 30), 0);     // late
  EXPECT_EQ(paceDelayMs(1004, 5), 999);
  EXPECT_EQ(paceDelayMs(1005, 5), 0);    // a jump in the file's times
  EXPECT_EQ(paceDelayMs(-40, 0), 0);     // times going back
  EXPECT_EQ(paceDelayMs(INT64_MAX, 0), 0);
  EXPECT_EQ(paceDelayMs(INT64_MIN, 5), 0);
  EXPECT_EQ(paceDelayMs(20, -5), 0);
}

TEST(AudioBlockQueueTest, HoldsOneBlockBack) {
  AudioBlockQueue queue;
  std::vector<size_t> blocks;
  const auto sink = [&](const std::vector<int16_t>& block) { blocks.push_back(block.size()); };
  const std::vector<int16_t> frame(160, 1);  // 20 ms at 8000 Hz, mono
  queue.append(frame.data(), frame.size());
  queue.deliver(80, 1, sink);
  EXPECT_EQ(blocks, std::vector<size_t>{80});
  EXPECT_EQ(queue.size(), 80u);
  queue.append(frame.data(), frame.size());
  queue.deliver(80, 1, sink);
  EXPECT_EQ(blocks.size(), 3u);
  EXPECT_EQ(queue.size(), 80u);
  queue.deliver(0, 1, sink);  // a rate below 100 Hz makes empty blocks: no hang, no growth
  EXPECT_EQ(blocks.size(), 3u);
  EXPECT_EQ(queue.size(), 0u);
}

// A client that does nothing: the tests play its part by calling the callbacks.
class FakeClient {
 public:
  class Callback : public SessionCallback {
   protected:
    ~Callback() = default;
  };
  FakeClient(Environment* /*env*/, Callback* /*callback*/, const char* /*url*/) {}
};

class TestSource : public LiveAudioSource<FakeClient> {
 public:
  explicit TestSource(bool wait)
      : LiveAudioSource<FakeClient>(webrtc::CreateBuiltinAudioDecoderFactory(), "fake://", {}, wait) {}
};

rtc::scoped_refptr<TestSource> MakeSource(bool wait = false) {
  return rtc::scoped_refptr<TestSource>(new rtc::FinalRefCountedObject<TestSource>(wait));
}

struct Block {
  int rate;
  size_t channels;
  size_t frames;
  std::chrono::steady_clock::time_point arrival;
};

class RecordingSink : public webrtc::AudioTrackSinkInterface {
 public:
  void OnData(const void* /*audio_data*/, int bits_per_sample, int sample_rate,
              size_t number_of_channels, size_t number_of_frames) override {
    EXPECT_EQ(bits_per_sample, 16);
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back(
        {sample_rate, number_of_channels, number_of_frames, std::chrono::steady_clock::now()});
    changed_.notify_all();
  }
  std::vector<Block> blocks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
  }
  // Waits until `count` blocks have come, or the time-out.
  bool waitFor(size_t count, std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return blocks_.size() >= count; });
  }
  // Waits until no block has come for `quiet`, or the time-out.
  void waitForQuiet(std::chrono::milliseconds quiet, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex_);
    size_t seen = blocks_.size();
    while (std::chrono::steady_clock::now() < deadline) {
      if (!changed_.wait_for(lock, quiet, [&] { return blocks_.size() != seen; })) return;
      seen = blocks_.size();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Block> blocks_;
};

timeval At(int64_t ms) { return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)}; }

bool Feed(TestSource& source, const char* id, size_t bytes, int64_t ms = 1000) {
  std::vector<unsigned char> frame(bytes, 0xFF);
  return source.onData(id, frame.data(), static_cast<ssize_t>(frame.size()), At(ms));
}

TEST(LiveAudioSourceTest, AcceptsDecodableAudioAndDeliversTenMillisecondBlocks) {
  auto source = MakeSource();
  RecordingSink sink;
  source->AddSink(&sink);
  EXPECT_EQ(source->state(), webrtc::MediaSourceInterface::kLive);
  EXPECT_TRUE(source->remote());
  EXPECT_FALSE(source->onNewSession("v", "video", "H264", "a=rtpmap:96 H264/90000\r\n"));
  EXPECT_FALSE(Feed(*source, "a", 160));  // nothing accepted yet
  ASSERT_TRUE(source->onNewSession("a", "audio", "PCMU", "a=rtpmap:0 PCMU/8000\r\n"));
  EXPECT_FALSE(Feed(*source, "v", 160));  // not an accepted id

  // 20 ms frames: the first gives one block and keeps one, the next ones give two each.
  ASSERT_TRUE(Feed(*source, "a", 160));
  ASSERT_EQ(sink.blocks().size(), 1u);
  ASSERT_TRUE(Feed(*source, "a", 160));
  const auto blocks = sink.blocks();
  ASSERT_EQ(blocks.size(), 3u);
  for (const Block& block : blocks) {
    EXPECT_EQ(block.rate, 8000);
    EXPECT_EQ(block.channels, 1u);
    EXPECT_EQ(block.frames, 80u);
  }
  source->RemoveSink(&sink);
}

TEST(LiveAudioSourceTest, RefusedTracksLeaveTheAcceptedFormatAlone) {
  auto source = MakeSource();
  RecordingSink sink;
  source->AddSink(&sink);
  ASSERT_TRUE(source->onNewSession("a", "audio", "PCMU", "a=rtpmap:0 PCMU/8000\r\n"));
  // Undecodable, and rate or channels that are not numbers: refused, and the PCMU track still
  // plays at 8000 Hz mono.
  EXPECT_FALSE(source->onNewSession("b", "audio", "VORBIS", "a=rtpmap:96 VORBIS/44100/2\r\n"));
  EXPECT_FALSE(source->onNewSession("c", "audio", "PCMA", "a=rtpmap:8 PCMA/8k\r\n"));
  EXPECT_FALSE(source->onNewSession("d", "audio", "OPUS", "a=rtpmap:96 OPUS/48000/2ch\r\n"));
  EXPECT_FALSE(source->onNewSession("e", "audio", "L16", "a=rtpmap:96 L16/48000/100000\r\n"));
  EXPECT_FALSE(source->onNewSession("f", "audio", "MPEG4-GENERIC",
                                    "a=rtpmap:96 MPEG4-GENERIC/48000/2\r\na=fmtp:96 config=FFFF\r\n"));
  EXPECT_FALSE(Feed(*source, "b", 160));
  ASSERT_TRUE(Feed(*source, "a", 160));
  ASSERT_TRUE(Feed(*source, "a", 160));
  const auto blocks = sink.blocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks.back().rate, 8000);
  EXPECT_EQ(blocks.back().channels, 1u);
  EXPECT_EQ(blocks.back().frames, 80u);
  source->RemoveSink(&sink);
}

TEST(LiveAudioSourceTest, BlocksFollowTheDecodersRate) {
  // G.722 runs on an 8000 Hz RTP clock but decodes to 16000 Hz audio.
  auto source = MakeSource();
  RecordingSink sink;
  source->AddSink(&sink);
  ASSERT_TRUE(source->onNewSession("g", "audio", "G722", "a=rtpmap:9 G722/8000\r\n"));
  ASSERT_TRUE(Feed(*source, "g", 160));  // 20 ms: 320 samples
  const auto blocks = sink.blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].rate, 16000);
  EXPECT_EQ(blocks[0].frames, 160u);
  source->RemoveSink(&sink);
}

TEST(LiveAudioSourceTest, SinksAddedTwiceGetEachBlockTwiceAndGoAtOnce) {
  auto source = MakeSource();
  RecordingSink sink;
  source->AddSink(&sink);
  source->AddSink(&sink);
  ASSERT_TRUE(source->onNewSession("a", "audio", "PCMU", "a=rtpmap:0 PCMU/8000\r\n"));
  ASSERT_TRUE(Feed(*source, "a", 160));
  EXPECT_EQ(sink.blocks().size(), 2u);
  source->RemoveSink(&sink);
  ASSERT_TRUE(Feed(*source, "a", 160));
  EXPECT_EQ(sink.blocks().size(), 2u);
}

TEST(LiveAudioSourceTest, UndecodableFramesAreSkipped) {
  const std::vector<std::pair<const char*, const char*>> tracks = {
      {"OPUS", "a=rtpmap:96 OPUS/48000/2\r\n"},
      {"MPEG4-GENERIC", "a=rtpmap:96 MPEG4-GENERIC/48000/2\r\na=fmtp:96 mode=AAC-hbr;config=1190\r\n"},
  };
  for (const auto& [codec, sdp] : tracks) {
    auto source = MakeSource();
    RecordingSink sink;
    source->AddSink(&sink);
    ASSERT_TRUE(source->onNewSession("t", "audio", codec, sdp)) << codec;
    // Garbage: skipped when it does not decode (an Opus decoder takes almost anything); what
    // comes out is whole 10 ms blocks of the track's format.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{3}, size_t{5000}}) {
      std::vector<unsigned char> garbage(size);
      for (size_t i = 0; i < size; ++i) garbage[i] = static_cast<unsigned char>(i * 37 + 0xF1);
      source->onData("t", garbage.data(), static_cast<ssize_t>(garbage.size()), At(1000));
    }
    for (const Block& block : sink.blocks()) {
      EXPECT_EQ(block.rate, 48000) << codec;
      EXPECT_EQ(block.channels, 2u) << codec;
      EXPECT_EQ(block.frames, 480u) << codec;
    }
    source->RemoveSink(&sink);
  }
}

TEST(LiveAudioSourceTest, PacedSourceWaitsForTheNextPresentationTime) {
  auto source = MakeSource(/*wait=*/true);
  ASSERT_TRUE(source->onNewSession("a", "audio", "PCMU", "a=rtpmap:0 PCMU/8000\r\n"));
  ASSERT_TRUE(Feed(*source, "a", 160, 10000));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Feed(*source, "a", 160, 10500));  // half a second later in the file
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

// Real Matroska files made by ffmpeg, read by the file source through the Matroska client.
struct FileCase {
  const char* name;
  const char* codecArguments;
  int rate;
  size_t channels;
};

class FileAudioSourceTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileAudioSourceTest, PlaysTheFileOnceAtItsPace) {
  const FileCase& c = GetParam();
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs ffmpeg";
  const auto dir = std::filesystem::temp_directory_path() /
                   ("liveaudio-" + std::to_string(::getpid()) + "-" + c.name);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "tone.mkv").string();
  // One second of a tone with a small video track (the audio source refuses and drops it).
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 "
      "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(c.rate) +
      " -ac " + std::to_string(c.channels) + " -t 1 -c:v libx264 -preset ultrafast " +
      c.codecArguments + " " + path;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  RecordingSink sink;
  {
    auto source = FileAudioSource::Create(webrtc::CreateBuiltinAudioDecoderFactory(),
                                          "file://" + path, {});
    source->AddSink(&sink);
    EXPECT_TRUE(sink.waitFor(50, std::chrono::seconds(20))) << "no audio from " << c.name;
    sink.waitForQuiet(std::chrono::milliseconds(1500), std::chrono::seconds(20));
    source->RemoveSink(&sink);
  }
  std::filesystem::remove_all(dir);

  const auto blocks = sink.blocks();
  ASSERT_FALSE(blocks.empty());
  for (const Block& block : blocks) {
    EXPECT_EQ(block.rate, c.rate);
    EXPECT_EQ(block.channels, c.channels);
    EXPECT_EQ(block.frames, static_cast<size_t>(c.rate / 100));
  }
  // About a second of audio, handed out at the file's pace rather than as fast as it reads.
  EXPECT_GE(blocks.size(), 80u);
  EXPECT_LE(blocks.size(), 110u);
  EXPECT_GE(blocks.back().arrival - blocks.front().arrival, std::chrono::milliseconds(700));
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, FileAudioSourceTest,
    ::testing::Values(FileCase{"opus", "-c:a libopus", 48000, 2},
                      FileCase{"aac", "-c:a aac", 48000, 2},
                      FileCase{"aac_mono", "-c:a aac", 44100, 1},
                      FileCase{"pcm", "-c:a pcm_s16be", 44100, 1}),
    [](const ::testing::TestParamInfo<FileCase>& param) { return std::string(param.param.name); });

}  // namespace
