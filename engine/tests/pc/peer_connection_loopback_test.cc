// Two engine peer connections in one process, over loopback: one offers video
// (and a data channel), the other answers and decodes. Runs inside a private
// network namespace.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common_video/h264/h264_common.h"
#include "pc/peer_connection_test_base.h"
#include "pc/synthetic_video_source.h"
#include "pc/test_peer.h"
#include "pc/video_track_source.h"
#include "rtc_base/thread.h"
#include "system_wrappers/field_trial.h"
#include "test_support/process_usage.h"
#include "test_support/sanitizers.h"

namespace webrtc::test {
namespace {

// Fixture for every test in this document: SetUp installs the field trials before the base setup
// runs, Negotiate runs one full offer/answer round, and ExchangeCandidates moves gathered
// candidates between two peers.
class PeerConnectionLoopbackTest : public PeerConnectionTestBase {
 protected:
  void SetUp() override {
    // ENGINE_TEST_FIELD_TRIALS adds trials: the suite runs once with the
    // shared transport disabled (webrtcbin everywhere) and once with it on,
    // where our offers go over it and the offers it cannot answer still go
    // through webrtcbin.
    static std::string trials =
        std::string(getenv("NOTRIAL") ? ""
                                      : "WebRTC-Engine-IceLocalAddresses/"
                                        "127.0.0.1/") +
        (getenv("ENGINE_TEST_FIELD_TRIALS") ? getenv("ENGINE_TEST_FIELD_TRIALS")
                                            : "");
    // Runs before PeerConnectionTestBase::SetUp so that the trials are already in place for
    // anything the base setup creates.
    field_trial::InitFieldTrialsFromString(trials.c_str());
    PeerConnectionTestBase::SetUp();
  }

  // Offer from `offerer`, answer from `answerer`; candidates trickle both ways
  // until stopped.
  void Negotiate(TestPeer* offerer, TestPeer* answerer) {
    // Both receive counts are zero, so the offer describes only what the offerer sends: its added
    // tracks and its data channel.
    PeerConnectionInterface::RTCOfferAnswerOptions options;
    options.offer_to_receive_video = 0;
    options.offer_to_receive_audio = 0;
    // The second argument true asks for an offer; a null result fails the test through the ASSERT
    // below and returns from Negotiate early.
    std::unique_ptr<SessionDescriptionInterface> offer =
        CreateDescription(offerer->pc.get(), true, options);
    ASSERT_TRUE(offer);
    // The offer is turned into text and parsed back, so the answerer gets its own copy, as it
    // would over real signalling; DUMP_SDP prints that text.
    std::string offer_text;
    offer->ToString(&offer_text);
    if (getenv("DUMP_SDP"))
      fprintf(stderr, "OFFER:\n%s\n", offer_text.c_str());
    std::unique_ptr<SessionDescriptionInterface> remote_offer(
        CreateSessionDescription("offer", offer_text, nullptr));
    ASSERT_TRUE(remote_offer);
    // SetDescription returns an empty string on success; the offerer must set its local offer
    // before the answerer is handed the remote copy.
    EXPECT_EQ(SetDescription(offerer->pc.get(), true, std::move(offer)), "");
    EXPECT_EQ(
        SetDescription(answerer->pc.get(), false, std::move(remote_offer)), "");
    // The answer can only be created once the remote offer has been applied on the answerer.
    std::unique_ptr<SessionDescriptionInterface> answer =
        CreateDescription(answerer->pc.get(), false);
    ASSERT_TRUE(answer);
    std::string answer_text;
    answer->ToString(&answer_text);
    if (getenv("DUMP_SDP"))
      fprintf(stderr, "ANSWER:\n%s\n", answer_text.c_str());
    // The answerer applies its answer locally first, then the offerer gets a parsed copy as its
    // remote answer; after both steps both peers should be back in stable.
    EXPECT_EQ(SetDescription(answerer->pc.get(), true, std::move(answer)), "");
    EXPECT_EQ(SetDescription(offerer->pc.get(), false,
                             std::unique_ptr<SessionDescriptionInterface>(
                                 CreateSessionDescription("answer", answer_text,
                                                          nullptr))),
              "");
  }

  // Moves the candidates each peer has gathered since the last call into the other peer, in both
  // directions. Tests call it on every poll of WaitFor because candidates keep arriving while
  // gathering runs. An ASSERT failure here returns from this helper only.
  void ExchangeCandidates(TestPeer* a, TestPeer* b) {
    for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
      for (const TestPeer::Candidate& c : from->TakeCandidates()) {
        std::unique_ptr<IceCandidateInterface> candidate(
            CreateIceCandidate(c.mid, c.index, c.text, nullptr));
        ASSERT_TRUE(candidate) << c.text;
        EXPECT_TRUE(to->pc->AddIceCandidate(candidate.get())) << c.text;
      }
    }
  }
};

// Covers the whole path: negotiation, decoded video, text and binary data channel messages,
// candidates in the SDP, and how events behave on close.
TEST_F(PeerConnectionLoopbackTest, OfferedVideoAndDataChannelReachTheAnswerer) {
  // A 320x240 source; the width check after decoding relies on that size.
  rtc::scoped_refptr<SyntheticVideoSource> source(
      new rtc::RefCountedObject<SyntheticVideoSource>(320, 240, 30));
  TestPeer sender;
  TestPeer receiver;
  sender.pc = CreatePeer(&sender);
  receiver.pc = CreatePeer(&receiver);
  ASSERT_TRUE(sender.pc && receiver.pc);

  // Created before negotiation so that the offer carries a data section next to the video one.
  auto channel = sender.pc->CreateDataChannelOrError("chat", nullptr);
  ASSERT_TRUE(channel.ok());
  RecordingChannelObserver local_channel(channel.value());
  auto track = factory_->CreateVideoTrack(source, "label_video");
  ASSERT_TRUE(sender.pc->AddTrack(track, {"label"}).ok());
  // The data channel adds no RTP sender, so the video track is the only sender.
  EXPECT_EQ(sender.pc->GetSenders().size(), 1u);

  Negotiate(&sender, &receiver);
  EXPECT_EQ(sender.pc->signaling_state(), PeerConnectionInterface::kStable);
  EXPECT_EQ(receiver.pc->signaling_state(), PeerConnectionInterface::kStable);
  // The remote stream event is named after the stream id passed to AddTrack, "label".
  EXPECT_TRUE(receiver.HasEvent("stream:label"));

  // Candidates are exchanged on every poll until ten frames have been decoded; the failure message
  // reports how many got through.
  ASSERT_TRUE(WaitFor([&] {
    ExchangeCandidates(&sender, &receiver);
    return receiver.video_sink.frames() >= 10;
  })) << "decoded frames: "
      << receiver.video_sink.frames();
  EXPECT_EQ(receiver.video_sink.width(), 320);
  // The receiver sees the sender's own track id, not the stream id.
  EXPECT_EQ(receiver.remote_video_track_id(), "label_video");

  // Send is only attempted once the local channel has reached the open state.
  ASSERT_TRUE(WaitFor([&] {
    return local_channel.channel()->state() == DataChannelInterface::kOpen;
  }));
  EXPECT_TRUE(local_channel.channel()->Send(DataBuffer("hello")));
  ASSERT_TRUE(WaitFor([&] {
    return receiver.remote_channel() &&
           !receiver.remote_channel()->messages().empty();
  }));
  EXPECT_EQ(receiver.remote_channel()->messages().front(), "hello");
  // The binary payload holds a zero byte and 255; the expected string is built with an explicit
  // length of 4 so that the embedded NUL does not end it early.
  const uint8_t bytes[] = {0, 1, 2, 255};
  EXPECT_TRUE(local_channel.channel()->Send(
      DataBuffer(rtc::CopyOnWriteBuffer(bytes, 4), true)));
  ASSERT_TRUE(
      WaitFor([&] { return receiver.remote_channel()->messages().size() >= 2; }));
  EXPECT_EQ(receiver.remote_channel()->messages()[1],
            std::string("\0\1\2\xff", 4));
  // The second DataBuffer argument marked the message as binary, and the receiver records that
  // flag for the last message.
  EXPECT_TRUE(receiver.remote_channel()->last_binary());
  EXPECT_TRUE(receiver.HasEvent("datachannel:chat:connecting"));
  EXPECT_EQ(receiver.remote_channel()->states().front(), "open");

  // The local description carries the gathered candidates.
  std::string sdp;
  // Gathered candidates are written into the receiver's current local description, so its SDP text
  // must contain candidate lines.
  receiver.pc->local_description()->ToString(&sdp);
  EXPECT_NE(sdp.find("a=candidate:"), std::string::npos);

  // Order matters: the sender's closing events are checked first, then its event count is taken,
  // and only after that is the receiver closed.
  receiver.Detach();
  sender.pc->Close();
  EXPECT_TRUE(sender.HasEvent("signaling:closed"));
  EXPECT_TRUE(sender.HasEvent("ice:closed"));
  const size_t events = sender.events().size();
  receiver.pc->Close();
  // Gives late asynchronous callbacks 100 ms to arrive; the sender's count must not change, so
  // closing the other side produces no events on the sender.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sender.events().size(), events) << "no events after Close()";
}

// Counts this process's threads whose name equals `name`, by reading /proc/self/task/<tid>/comm;
// this works on Linux only. A thread that exits while the list is read yields an empty name and is
// not counted.
int ThreadsNamed(const std::string& name) {
  int count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string text;
    std::getline(comm, text);
    if (text == name)
      ++count;
  }
  return count;
}

// Two sender peers share one source, and each has its own track on it.
TEST_F(PeerConnectionLoopbackTest, ViewersOfOneSourceShareOneEncoder) {
  rtc::scoped_refptr<SyntheticVideoSource> source(
      new rtc::RefCountedObject<SyntheticVideoSource>(320, 240, 30));
  TestPeer senders[2];
  TestPeer receivers[2];
  for (int i = 0; i < 2; ++i) {
    senders[i].pc = CreatePeer(&senders[i]);
    receivers[i].pc = CreatePeer(&receivers[i]);
    ASSERT_TRUE(
        senders[i]
            .pc->AddTrack(factory_->CreateVideoTrack(source, "v"), {"s"})
            .ok());
    // Viewer 1 is only negotiated after viewer 0 has decoded five frames, so the second viewer
    // joins a stream that is already running.
    Negotiate(&senders[i], &receivers[i]);
    // The second viewer joins while the first is running: it must start on a
    // key frame.
    ASSERT_TRUE(WaitFor([&] {
      ExchangeCandidates(&senders[i], &receivers[i]);
      return receivers[i].video_sink.frames() >= 5;
    })) << "viewer "
        << i;
  }
  // Exactly one thread named "venc" while both viewers run: the two senders share one encoder.
  EXPECT_EQ(ThreadsNamed("venc"), 1);
  receivers[0].Detach();
  senders[0].pc->Close();
  receivers[0].pc->Close();
  // After the first pair has closed, the second viewer must still receive five more frames, so the
  // shared encoder keeps running for the viewer that is left.
  const int frames = receivers[1].video_sink.frames();
  EXPECT_TRUE(
      WaitFor([&] { return receivers[1].video_sink.frames() >= frames + 5; }));
  EXPECT_EQ(ThreadsNamed("venc"), 1);
  receivers[1].Detach();
  senders[1].pc->Close();
  receivers[1].pc->Close();
  // Checked at once, with no wait: the encoder thread has to be gone by the time the last Close
  // has returned.
  EXPECT_EQ(ThreadsNamed("venc"), 0);
}

// Both peers send video here; the sender uses a small 160x120 source.
TEST_F(PeerConnectionLoopbackTest, PeerThatVanishesEndsInFailedIceState) {
  rtc::scoped_refptr<SyntheticVideoSource> source(
      new rtc::RefCountedObject<SyntheticVideoSource>(160, 120, 15));
  TestPeer sender;
  TestPeer receiver;
  sender.pc = CreatePeer(&sender);
  receiver.pc = CreatePeer(&receiver);
  // The receiver also adds a track of its own, so media and checks do not flow in only one
  // direction.
  ASSERT_TRUE(
      receiver.pc->AddTrack(factory_->CreateVideoTrack(source, "v"), {"s"})
          .ok());
  ASSERT_TRUE(
      sender.pc->AddTrack(factory_->CreateVideoTrack(source, "v2"), {"s2"})
          .ok());
  Negotiate(&sender, &receiver);
  ASSERT_TRUE(WaitFor([&] {
    ExchangeCandidates(&sender, &receiver);
    return receiver.video_sink.frames() >= 3;
  }));
  // The sender vanishes: its network goes, so that not even the goodbye of its
  // Close() gets through. The receiver must find out by itself.
  ASSERT_EQ(std::system("ip link set lo down"), 0);
  // The sender is detached and closed only after the loopback link is down, so nothing it sends on
  // close can reach the receiver.
  sender.Detach();
  sender.pc->Close();
  // The start time serves only the printout below; the wait may take up to 90 seconds and the
  // duration is not checked.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitFor([&] { return receiver.HasEvent("ice:failed"); },
                      std::chrono::seconds(90)));
  std::cout << "failed after "
            << std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::steady_clock::now() - start)
                   .count()
            << " s\n";
  receiver.Detach();
  receiver.pc->Close();
}

// The source stamps its frames with a 90-degree rotation.
TEST_F(PeerConnectionLoopbackTest, RotatedFramesArriveUpright) {
  rtc::scoped_refptr<SyntheticVideoSource> source(
      new rtc::RefCountedObject<SyntheticVideoSource>(320, 240, 30,
                                                      kVideoRotation_90));
  TestPeer sender;
  TestPeer receiver;
  sender.pc = CreatePeer(&sender);
  receiver.pc = CreatePeer(&receiver);
  ASSERT_TRUE(
      sender.pc->AddTrack(factory_->CreateVideoTrack(source, "v"), {"s"}).ok());
  Negotiate(&sender, &receiver);
  ASSERT_TRUE(WaitFor([&] {
    ExchangeCandidates(&sender, &receiver);
    return receiver.video_sink.frames() >= 3;
  }));
  // No orientation extension is negotiated: the pixels are turned before
  // encoding.
  EXPECT_EQ(receiver.video_sink.width(), 240);
  // The 320x240 frames arrive as 240 wide by 320 high, so the rotation was applied to the pixels
  // before encoding.
  EXPECT_EQ(receiver.video_sink.height(), 320);
  receiver.Detach();
  sender.pc->Close();
  receiver.pc->Close();
}

TEST_F(PeerConnectionLoopbackTest,
       CandidatesKeepToThePortRangeAndTheAllowedAddresses) {
  // The UDP port range is 41000 to 41010 inclusive, which gives eleven ports.
  PeerConnectionInterface::RTCConfiguration config;
  config.port_allocator_config.min_port = 41000;
  config.port_allocator_config.max_port = 41010;
  TestPeer peer;
  TestPeer other;
  // Created directly instead of through CreatePeer, so that the port range in the configuration
  // takes effect.
  auto result = factory_->CreatePeerConnectionOrError(
      config, PeerConnectionDependencies(&peer));
  ASSERT_TRUE(result.ok());
  peer.pc = result.MoveValue();
  other.pc = CreatePeer(&other);
  // A data channel gives the offer one section to gather candidates for.
  ASSERT_TRUE(peer.pc->CreateDataChannelOrError("d", nullptr).ok());
  Negotiate(&peer, &other);
  // No candidates are exchanged: the test waits until gathering is complete and then reads the
  // peer's recorded list with candidates(), which, unlike TakeCandidates, is not drained.
  ASSERT_TRUE(WaitFor([&] { return peer.HasEvent("gathering:complete"); }));
  const auto candidates = peer.candidates();
  ASSERT_FALSE(candidates.empty());
  for (const TestPeer::Candidate& c : candidates) {
    std::unique_ptr<IceCandidateInterface> parsed(
        CreateIceCandidate(c.mid, c.index, c.text, nullptr));
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->candidate().address, "127.0.0.1") << c.text;
    // Only UDP candidates are held to the configured port range.
    if (parsed->candidate().protocol == "udp") {
      EXPECT_GE(parsed->candidate().port, 41000) << c.text;
      EXPECT_LE(parsed->candidate().port, 41010) << c.text;
    }
    // The offer has a single section, the data channel, so every candidate belongs to section
    // index 0.
    EXPECT_EQ(c.index, 0);
  }
  peer.pc->Close();
  other.pc->Close();
}

// Each case gives the exact message SetBitrate must return, with an empty message for valid
// settings. For example {500, 300, none} fails because the start of 300 is below the minimum of
// 500, and {none, 300, 200} fails because the maximum of 200 is below the start.
TEST_F(PeerConnectionLoopbackTest, SetBitrateChecksItsSettings) {
  TestPeer peer;
  peer.pc = CreatePeer(&peer);
  struct Case {
    std::optional<int> min, start, max;
    std::string error;
  };
  const Case cases[] = {
      {150, 300, 600, ""},
      {std::nullopt, 300, std::nullopt, ""},
      {-1, std::nullopt, std::nullopt, "min_bitrate_bps <= 0"},
      {500, 300, std::nullopt, "start_bitrate_bps < min_bitrate_bps"},
      {std::nullopt, 300, 200, "max_bitrate_bps < start_bitrate_bps"},
      {500, std::nullopt, 200, "max_bitrate_bps < min_bitrate_bps"},
  };
  for (const Case& c : cases) {
    BitrateSettings settings;
    settings.min_bitrate_bps = c.min;
    settings.start_bitrate_bps = c.start;
    settings.max_bitrate_bps = c.max;
    // An OK result has an empty message, which matches the "" of the valid cases.
    EXPECT_EQ(std::string(peer.pc->SetBitrate(settings).message()), c.error);
  }
  peer.pc->Close();
}

// Already encoded video: a native buffer that carries the bytes, an encoder
// that passes them through, and a source that cuts every encoded frame in two
// pieces with one capture time (as a camera's NAL units come).
class EncodedBuffer : public VideoFrameBuffer {
 public:
  // Carries a whole encoded frame, or one piece of it, together with its key flag; it always
  // reports 320x240 whatever the bytes hold.
  EncodedBuffer(std::vector<uint8_t> bytes, bool key)
      : bytes_(std::move(bytes)), key_(key) {}
  // A native buffer type, so the pipeline can hand it on without converting pixels, provided the
  // encoder declares support for native handles.
  Type type() const override { return Type::kNative; }
  int width() const override { return 320; }
  int height() const override { return 240; }
  // Returns a fresh 320x240 I420 buffer instead of decoding the bytes: any path that converts the
  // frame gets the right size but not the picture.
  rtc::scoped_refptr<I420BufferInterface> ToI420() override {
    return I420Buffer::Create(320, 240);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  bool key() const { return key_; }

 private:
  const std::vector<uint8_t> bytes_;
  const bool key_;
};

// Emits the bytes of each incoming EncodedBuffer unchanged as an encoded image. Every frame it is
// given must hold an EncodedBuffer, because Encode casts the buffer without checking.
class PassThroughEncoder : public VideoEncoder {
 public:
  int InitEncode(const VideoCodec*, const Settings&) override { return 0; }
  int32_t RegisterEncodeCompleteCallback(
      EncodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override { return 0; }
  // The requested frame types are ignored; the frame type comes only from the buffer's own key
  // flag.
  int32_t Encode(const VideoFrame& frame,
                 const std::vector<VideoFrameType>*) override {
    auto* buffer =
        static_cast<EncodedBuffer*>(frame.video_frame_buffer().get());
    EncodedImage image;
    image.SetEncodedData(EncodedImageBuffer::Create(buffer->bytes().data(),
                                                    buffer->bytes().size()));
    image.SetFrameType(buffer->key() ? VideoFrameType::kVideoFrameKey
                                     : VideoFrameType::kVideoFrameDelta);
    // RegisterEncodeCompleteCallback must have run before the first Encode; no codec-specific info
    // is passed along.
    callback_->OnEncodedImage(image, nullptr);
    return 0;
  }
  void SetRates(const RateControlParameters&) override {}
  EncoderInfo GetEncoderInfo() const override {
    EncoderInfo info;
    // Declaring native-handle support lets the kNative EncodedBuffer frames reach Encode as they
    // are.
    info.supports_native_handle = true;
    info.implementation_name = "PassThrough";
    return info;
  }

 private:
  EncodedImageCallback* callback_ = nullptr;
};

class PassThroughFactory : public VideoEncoderFactory {
 public:
  // VP8 by name, or H.264 and H.265 without parameters: what a program passing
  // its sources' streams through offers.
  explicit PassThroughFactory(bool h26x = false) : h26x_(h26x) {}
  // With h26x_ set it offers H264 and H265 formats with no parameters; otherwise it offers VP8
  // alone.
  std::vector<SdpVideoFormat> GetSupportedFormats() const override {
    if (h26x_)
      return {SdpVideoFormat("H264"), SdpVideoFormat("H265")};
    return {SdpVideoFormat("VP8")};
  }
  // Returns a pass-through encoder for any format it is asked for.
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(
      const SdpVideoFormat&) override {
    return std::make_unique<PassThroughEncoder>();
  }

 private:
  const bool h26x_;
};

// Encodes a short sequence once, then plays it in a loop at 30 fps, each frame
// in pieces with one capture time: VP8 cut in two halves, H.264 one NAL unit
// per piece (as a camera's units come).
class SplitEncodedSource : public Notifier<VideoTrackSourceInterface>,
                           public EncodedImageCallback {
 public:
  // Defaults to 60 VP8 frames with a key frame requested at every 15th frame: frames 0, 15, 30 and
  // 45.
  struct Sequence {
    std::string codec = "VP8";
    int frames = 60;
    // 0: the first frame only; the loop then plays the others.
    int key_interval = 15;
  };
  SplitEncodedSource() : SplitEncodedSource(Sequence()) {}
  // Encodes every frame in the constructor through the built-in encoder, with this object as its
  // callback, so frames_ is filled before the playback thread starts.
  explicit SplitEncodedSource(const Sequence& sequence)
      : h264_(sequence.codec == "H264") {
    // For H.264 it asks for packetization mode 1 and profile 42e01f; every other codec string
    // falls back to VP8.
    auto encoder = CreateBuiltinVideoEncoderFactory()->CreateVideoEncoder(
        h264_ ? SdpVideoFormat("H264", {{"packetization-mode", "1"},
                                        {"profile-level-id", "42e01f"}})
              : SdpVideoFormat("VP8"));
    VideoCodec codec;
    codec.codecType = h264_ ? kVideoCodecH264 : kVideoCodecVP8;
    codec.width = 320;
    codec.height = 240;
    codec.startBitrate = 500;
    codec.maxBitrate = 1000;
    codec.maxFramerate = 30;
    // Settings are built from no loss notification, one core and a maximum payload size of 1200
    // bytes.
    encoder->InitEncode(
        &codec,
        VideoEncoder::Settings(VideoEncoder::Capabilities(false), 1, 1200));
    encoder->RegisterEncodeCompleteCallback(this);
    for (int n = 0; n < sequence.frames; ++n) {
      rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(320, 240);
      // I420Buffer::Create without strides makes the Y stride 320, so 320*240 indices cover the
      // whole plane. Each frame shifts the ramp by 3, so consecutive frames differ; for example,
      // frame 1 starts at 3, and values wrap modulo 256.
      for (int i = 0; i < 320 * 240; ++i)
        buffer->MutableDataY()[i] = static_cast<uint8_t>(i + n * 3);
      // The chroma planes are 120 rows high (half of 240) and are set to 128.
      std::memset(buffer->MutableDataU(), 128, buffer->StrideU() * 120);
      std::memset(buffer->MutableDataV(), 128, buffer->StrideV() * 120);
      // With key_interval 15, frames 0, 15, 30 and so on are requested as key frames; with 0, only
      // frame 0 is.
      const bool key = sequence.key_interval > 0
                           ? n % sequence.key_interval == 0
                           : n == 0;
      const std::vector<VideoFrameType> types = {
          key ? VideoFrameType::kVideoFrameKey
              : VideoFrameType::kVideoFrameDelta};
      encoder->Encode(
          VideoFrame::Builder().set_video_frame_buffer(buffer).build(), &types);
    }
    encoder->Release();
    // Keeps entry 0 and removes every other entry flagged as key, whatever the encoder chose to
    // emit. loop_start_ 1 makes each pass after the first begin at entry 1, so the single key
    // frame is played only once.
    if (sequence.key_interval == 0) {
      // Only the very first frame is a key frame, whatever the encoder did.
      std::erase_if(frames_, [this](const auto& frame) {
        return frame.second && &frame != &frames_.front();
      });
      loop_start_ = 1;
    }
    // Started last: Run reads frames_ and loop_start_ without a lock, so both must be final before
    // the thread exists.
    thread_ = std::thread([this] { Run(); });
  }
  // Run checks running_ once per 33 ms sleep, so the join waits at most about one period plus one
  // frame's delivery.
  ~SplitEncodedSource() override {
    running_.store(false);
    thread_.join();
  }
  // Stores a copy of each encoded frame with its key flag, in the order the callbacks arrive; Run
  // plays them back in that order.
  Result OnEncodedImage(const EncodedImage& image,
                        const CodecSpecificInfo*) override {
    frames_.push_back(
        {std::vector<uint8_t>(image.data(), image.data() + image.size()),
         image.IsKey()});
    return Result(Result::OK);
  }
  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  bool is_screencast() const override { return false; }
  std::optional<bool> needs_denoising() const override { return std::nullopt; }
  bool GetStats(Stats*) override { return false; }
  // Encoded sinks are neither supported nor kept; frames leave only through the raw VideoFrame
  // broadcaster, with EncodedBuffer as their buffer.
  bool SupportsEncodedOutput() const override { return false; }
  void GenerateKeyFrame() override {}
  void AddEncodedSink(
      rtc::VideoSinkInterface<RecordableEncodedFrame>*) override {}
  void RemoveEncodedSink(
      rtc::VideoSinkInterface<RecordableEncodedFrame>*) override {}
  // has_sink_ is set on the first sink and never cleared; RemoveSink leaves it set, so playback
  // continues after the last sink has gone.
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override {
    broadcaster_.AddOrUpdateSink(sink, wants);
    has_sink_.store(true);
  }
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) override {
    broadcaster_.RemoveSink(sink);
  }

 private:
  // VP8 is cut at half its size: 1001 bytes give pieces of 500 and 501. H.264 gets one piece per
  // NAL unit, running from that unit's start code to the end of its payload, so each piece keeps
  // its own start code.
  std::vector<std::vector<uint8_t>> Pieces(const std::vector<uint8_t>& bytes) {
    std::vector<std::vector<uint8_t>> pieces;
    if (!h264_) {
      const size_t half = bytes.size() / 2;
      pieces.emplace_back(bytes.begin(), bytes.begin() + half);
      pieces.emplace_back(bytes.begin() + half, bytes.end());
      return pieces;
    }
    for (const H264::NaluIndex& nal :
         H264::FindNaluIndices(bytes.data(), bytes.size())) {
      pieces.emplace_back(
          bytes.begin() + nal.start_offset,
          bytes.begin() + nal.payload_start_offset + nal.payload_size);
    }
    return pieces;
  }

  // Delivers one encoded frame about every 33 ms, close to 30 fps, and nothing at all until the
  // first sink has arrived.
  void Run() {
    size_t index = 0;
    while (running_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
      // The sequence starts with its first sink, as a camera's stream would
      // start on a key frame when the first viewer comes.
      if (!has_sink_.load())
        continue;
      // Wraps around at the end: with 60 frames, index 60 goes back to 0, or to 1 when only the
      // first frame is a key frame.
      if (index == frames_.size())
        index = loop_start_;
      const auto& [bytes, key] = frames_[index++];
      // Every piece of one frame gets the same capture time, and that shared time is what
      // identifies the pieces as one frame.
      const int64_t now = rtc::TimeMicros();
      // Each piece travels as its own VideoFrame that carries the frame's key flag.
      for (const std::vector<uint8_t>& piece : Pieces(bytes)) {
        broadcaster_.OnFrame(
            VideoFrame::Builder()
                .set_video_frame_buffer(rtc::scoped_refptr<VideoFrameBuffer>(
                    new rtc::RefCountedObject<EncodedBuffer>(piece, key)))
                .set_timestamp_us(now)
                .build());
      }
    }
  }

  const bool h264_;
  // Written only in the constructor, before the thread starts.
  size_t loop_start_ = 0;
  // Pairs of encoded bytes and key flag, in encoding order.
  std::vector<std::pair<std::vector<uint8_t>, bool>> frames_;
  rtc::VideoBroadcaster broadcaster_;
  std::atomic<bool> running_{true};
  // Written on the thread that adds sinks and read by Run, hence atomic.
  std::atomic<bool> has_sink_{false};
  std::thread thread_;
};

TEST_F(PeerConnectionLoopbackTest,
       EncodedFramesPassThroughJoinedByCaptureTime) {
  // A separate factory whose encoder factory passes frames through; the receiver below still uses
  // the fixture's factory, with its real decoders.
  PeerConnectionFactoryDependencies dependencies;
  dependencies.signaling_thread = signaling_.get();
  dependencies.worker_thread = worker_.get();
  cricket::MediaEngineDependencies media;
  // The device module is static, so it stays alive for the rest of the process, however long the
  // factory keeps it.
  static FakeAudioDeviceModule adm;
  media.adm = rtc::scoped_refptr<AudioDeviceModule>(&adm);
  media.video_encoder_factory = std::make_unique<PassThroughFactory>();
  media.video_decoder_factory = CreateBuiltinVideoDecoderFactory();
  dependencies.media_engine = cricket::CreateMediaEngine(std::move(media));
  auto pass_through_factory =
      CreateModularPeerConnectionFactory(std::move(dependencies));
  ASSERT_TRUE(pass_through_factory);

  // Default sequence: 60 VP8 frames, each delivered as two halves.
  rtc::scoped_refptr<SplitEncodedSource> source(
      new rtc::RefCountedObject<SplitEncodedSource>());
  TestPeer sender;
  TestPeer receiver;
  sender.pc = pass_through_factory
                  ->CreatePeerConnectionOrError(
                      PeerConnectionInterface::RTCConfiguration(),
                      PeerConnectionDependencies(&sender))
                  .MoveValue();
  receiver.pc = CreatePeer(&receiver);
  ASSERT_TRUE(
      sender.pc
          ->AddTrack(pass_through_factory->CreateVideoTrack(source, "v"), {"s"})
          .ok());
  Negotiate(&sender, &receiver);
  // Pieces sent alone would not decode: frames arrive only if each pair went
  // out as one.
  EXPECT_TRUE(WaitFor([&] {
    ExchangeCandidates(&sender, &receiver);
    return receiver.video_sink.frames() >= 10;
  })) << receiver.video_sink.frames()
      << " frames decoded";
  // The width comes from the decoded VP8 stream itself, not from EncodedBuffer's fixed size.
  EXPECT_EQ(receiver.video_sink.width(), 320);
  receiver.Detach();
  sender.pc->Close();
  receiver.pc->Close();
}

// A forwarded H.264 stream whose only key frame is its first: a second viewer
// can only decode if it starts from the cached group of pictures. Offers carry
// the stream's own profile.
TEST_F(PeerConnectionLoopbackTest,
       ASecondViewerOfAForwardedStreamStartsFromTheCachedKeyFrame) {
  PeerConnectionFactoryDependencies dependencies;
  dependencies.signaling_thread = signaling_.get();
  dependencies.worker_thread = worker_.get();
  cricket::MediaEngineDependencies media;
  static FakeAudioDeviceModule adm;
  media.adm = rtc::scoped_refptr<AudioDeviceModule>(&adm);
  // h26x set, so the sender factory offers H264 and H265 without parameters.
  media.video_encoder_factory = std::make_unique<PassThroughFactory>(true);
  media.video_decoder_factory = CreateBuiltinVideoDecoderFactory();
  dependencies.media_engine = cricket::CreateMediaEngine(std::move(media));
  auto pass_through_factory =
      CreateModularPeerConnectionFactory(std::move(dependencies));
  ASSERT_TRUE(pass_through_factory);

  // 900 frames at one every 33 ms play for about 30 seconds before the first wrap, and only frame
  // 0 is a key frame.
  rtc::scoped_refptr<SplitEncodedSource> source(
      new rtc::RefCountedObject<SplitEncodedSource>(
          SplitEncodedSource::Sequence{"H264", 900, 0}));
  TestPeer senders[2];
  TestPeer receivers[2];
  // Viewer 1 is negotiated only after viewer 0 has decoded five frames, so the source is past
  // frame 0 by then; the test expects viewer 1 to decode all the same.
  for (int i = 0; i < 2; ++i) {
    senders[i].pc = pass_through_factory
                        ->CreatePeerConnectionOrError(
                            PeerConnectionInterface::RTCConfiguration(),
                            PeerConnectionDependencies(&senders[i]))
                        .MoveValue();
    receivers[i].pc = CreatePeer(&receivers[i]);
    ASSERT_TRUE(senders[i]
                    .pc
                    ->AddTrack(pass_through_factory->CreateVideoTrack(source, "v"),
                               {"s"})
                    .ok());
    Negotiate(&senders[i], &receivers[i]);
    ASSERT_TRUE(WaitFor([&] {
      ExchangeCandidates(&senders[i], &receivers[i]);
      return receivers[i].video_sink.frames() >= 5;
    })) << "viewer " << i << ": " << receivers[i].video_sink.frames()
        << " frames decoded";
    // Checked for each viewer: the decoded picture is 320 wide.
    EXPECT_EQ(receivers[i].video_sink.width(), 320);
  }
  // Both offers, the first one too (it waits for the stream's first
  // parameter sets), name the stream's profile: openh264 writes constrained
  // baseline level 1.3 for 320x240 into its SPS.
  for (int i = 0; i < 2; ++i) {
    // Checked after both viewers have decoded, on each sender's local offer.
    std::string offer;
    senders[i].pc->local_description()->ToString(&offer);
    EXPECT_NE(offer.find("profile-level-id=42c00d"), std::string::npos)
        << offer;
  }
  for (int i = 0; i < 2; ++i) {
    receivers[i].Detach();
    senders[i].pc->Close();
    receivers[i].pc->Close();
  }
}

TEST_F(PeerConnectionLoopbackTest,
       OffersWebrtcbinCannotUseAreRefusedWithoutHarm) {
  // The session-level lines alone, shared by every offer below; the first offer is only this, with
  // no media section.
  const std::string head = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
  const std::string ice =
      "a=ice-ufrag:abcd\r\na=ice-pwd:0123456789012345678901\r\n"
      "a=fingerprint:sha-256 "
      "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:"
      "88:99:AA:BB:CC:DD:"
      "EE:FF\r\na=setup:actpass\r\n";
  // The cases are: no media; video without ICE or fingerprint; video without a mid; video without
  // an rtpmap for 96; an audio section sending and receiving PCMU; a video section with port 0.
  const std::string offers[] = {
      head,
      head +
          "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 "
          "0.0.0.0\r\na=mid:0\r\na=rtpmap:96 VP8/90000\r\n",
      head + "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\n" + ice +
          "a=rtpmap:96 VP8/90000\r\na=recvonly\r\n",
      head + "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\n" + ice +
          "a=mid:0\r\na=recvonly\r\n",
      head + "m=audio 9 UDP/TLS/RTP/SAVPF 0\r\nc=IN IP4 0.0.0.0\r\n" + ice +
          "a=mid:0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n",
      head + "m=video 0 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\n" + ice +
          "a=mid:0\r\na=rtpmap:96 VP8/90000\r\n",
  };
  rtc::scoped_refptr<SyntheticVideoSource> source(
      new rtc::RefCountedObject<SyntheticVideoSource>(160, 120, 15));
  // A fresh peer with a video track is used for each offer, so the cases cannot affect one
  // another.
  for (const std::string& offer : offers) {
    TestPeer peer;
    peer.pc = CreatePeer(&peer);
    ASSERT_TRUE(
        peer.pc->AddTrack(factory_->CreateVideoTrack(source, "v"), {"s"}).ok());
    std::unique_ptr<SessionDescriptionInterface> description(
        CreateSessionDescription("offer", offer, nullptr));
    ASSERT_TRUE(description) << offer;
    // The offer is applied as the remote description (false means remote).
    const std::string result =
        SetDescription(peer.pc.get(), false, std::move(description));
    // The answer's result is ignored: the test only requires that making it returns.
    if (result.empty()) {
      // Accepted: an answer can still be made, or is refused cleanly.
      CreateDescription(peer.pc.get(), false);
    } else {
      // A refusal must carry SetDescription's "error:" prefix followed by the standard
      // remote-offer failure text.
      EXPECT_TRUE(result.starts_with("error:Failed to set remote offer sdp: "))
          << result;
    }
    peer.pc->Close();
  }
}

// Sets the description it is given as the local one, from inside its own
// callback on the signaling thread (the way a server answers a call).
class SetLocalOnSuccess : public CreateSessionDescriptionObserver {
 public:
  // pc_ is not owned; the test keeps the peer connection alive until the set has completed.
  SetLocalOnSuccess(PeerConnectionInterface* pc,
                    rtc::scoped_refptr<SetObserver> set)
      : pc_(pc), set_(std::move(set)) {}
  // Called from within the create-answer callback; the outcome of the set is reported through
  // set_.
  void OnSuccess(SessionDescriptionInterface* desc) override {
    pc_->SetLocalDescription(set_.get(), desc);
    // The local description is set by an operation that starts after this one.
    local_set_inside_.store(pc_->local_description() != nullptr);
  }
  void OnFailure(RTCError) override {}
  // Starts true, so the test's EXPECT_FALSE passes only if OnSuccess actually ran and saw no local
  // description yet.
  std::atomic<bool> local_set_inside_{true};

 private:
  PeerConnectionInterface* const pc_;
  const rtc::scoped_refptr<SetObserver> set_;
};

TEST_F(PeerConnectionLoopbackTest,
       LocalDescriptionSetFromInsideTheCreateCallback) {
  TestPeer offerer;
  TestPeer answerer;
  offerer.pc = CreatePeer(&offerer);
  answerer.pc = CreatePeer(&answerer);
  ASSERT_TRUE(offerer.pc->CreateDataChannelOrError("d", nullptr).ok());
  // The offer is never applied on the offerer; only its text is used.
  auto offer = CreateDescription(offerer.pc.get(), true);
  ASSERT_TRUE(offer);
  std::string text;
  offer->ToString(&text);
  ASSERT_EQ(
      SetDescription(answerer.pc.get(), false,
                     std::unique_ptr<SessionDescriptionInterface>(
                         CreateSessionDescription("offer", text, nullptr))),
      "");
  rtc::scoped_refptr<SetObserver> set(new rtc::RefCountedObject<SetObserver>());
  rtc::scoped_refptr<SetLocalOnSuccess> create(
      new rtc::RefCountedObject<SetLocalOnSuccess>(answerer.pc.get(), set));
  // Asynchronous: the observer receives the answer and sets it as the local description itself.
  answerer.pc->CreateAnswer(create.get(),
                            PeerConnectionInterface::RTCOfferAnswerOptions());
  // Blocks until the set issued from the callback has finished; an empty string means it
  // succeeded.
  EXPECT_EQ(set->Wait(), "");
  // Inside the callback the local description was still null, so the set ran as a separate, later
  // operation.
  EXPECT_FALSE(create->local_set_inside_.load());
  ASSERT_NE(answerer.pc->local_description(), nullptr);
  EXPECT_EQ(answerer.pc->local_description()->type(), "answer");
  EXPECT_EQ(answerer.pc->signaling_state(), PeerConnectionInterface::kStable);
  EXPECT_TRUE(answerer.HasEvent("signaling:have-remote-offer"));
  EXPECT_TRUE(answerer.HasEvent("signaling:stable"));
  offerer.pc->Close();
  answerer.pc->Close();
}

TEST_F(PeerConnectionLoopbackTest, AnswerBeforeOfferFailsWithStateError) {
  TestPeer peer;
  peer.pc = CreatePeer(&peer);
  // In the stable state no answer can be created, so CreateDescription returns null.
  EXPECT_EQ(CreateDescription(peer.pc.get(), false), nullptr);
  const std::string error = SetDescription(
      peer.pc.get(), false,
      std::unique_ptr<SessionDescriptionInterface>(CreateSessionDescription(
          "answer", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n",
          nullptr)));
  // Applying a remote answer while stable must fail with this exact state error.
  EXPECT_EQ(
      error,
      "error:Failed to set remote answer sdp: Called in wrong state: stable");
  peer.pc->Close();
}

TEST_F(PeerConnectionLoopbackTest, BadIceServersFailCreation) {
  struct Case {
    std::string uri;
    std::string username;
    std::string password;
    std::string error;
  };
  // One case per parse failure: a TURN server without credentials, port 0, an unsupported scheme,
  // and an empty URI, each with its exact message.
  const Case cases[] = {
      {"turn:host:3478", "", "",
       "ICE server parsing failed: TURN server with empty username or "
       "password"},
      {"stun:host:0", "", "", "ICE server parsing failed: Invalid port"},
      {"http:host", "", "",
       "ICE server parsing failed: Invalid transport parameter in ICE URI"},
      {"", "", "", "ICE server parsing failed: Empty uri."},
  };
  for (const Case& c : cases) {
    TestPeer peer;
    PeerConnectionInterface::RTCConfiguration config;
    PeerConnectionInterface::IceServer server;
    server.uri = c.uri;
    server.username = c.username;
    server.password = c.password;
    config.servers.push_back(server);
    auto result = factory_->CreatePeerConnectionOrError(
        config, PeerConnectionDependencies(&peer));
    // Creation has to fail at once; no peer connection is returned.
    ASSERT_FALSE(result.ok()) << c.uri;
    EXPECT_EQ(std::string(result.error().message()), c.error);
  }
}

}  // namespace
}  // namespace webrtc::test

namespace webrtc::test {
namespace {

// Connects two peers (video and a data channel), waits for a decoded frame,
// closes both.
void ConnectAndClose(PeerConnectionFactoryInterface* factory,
                     const rtc::scoped_refptr<SyntheticVideoSource>& source) {
  TestPeer sender;
  TestPeer receiver;
  // Returns null when creation fails, which the ASSERT below reports.
  auto create = [factory](TestPeer* peer) {
    auto result = factory->CreatePeerConnectionOrError(
        PeerConnectionInterface::RTCConfiguration(),
        PeerConnectionDependencies(peer));
    return result.ok() ? result.MoveValue() : nullptr;
  };
  sender.pc = create(&sender);
  receiver.pc = create(&receiver);
  ASSERT_TRUE(sender.pc && receiver.pc);
  ASSERT_TRUE(sender.pc->CreateDataChannelOrError("chat", nullptr).ok());
  ASSERT_TRUE(
      sender.pc->AddTrack(factory->CreateVideoTrack(source, "v"), {"s"}).ok());

  PeerConnectionInterface::RTCOfferAnswerOptions options;
  // Only video reception is turned off; the audio option is left at its default.
  options.offer_to_receive_video = 0;
  auto offer = CreateDescription(sender.pc.get(), true, options);
  ASSERT_TRUE(offer);
  std::string text;
  offer->ToString(&text);
  ASSERT_EQ(SetDescription(sender.pc.get(), true, std::move(offer)), "");
  ASSERT_EQ(
      SetDescription(receiver.pc.get(), false,
                     std::unique_ptr<SessionDescriptionInterface>(
                         CreateSessionDescription("offer", text, nullptr))),
      "");
  auto answer = CreateDescription(receiver.pc.get(), false);
  ASSERT_TRUE(answer);
  // text is reused and now holds the answer.
  answer->ToString(&text);
  ASSERT_EQ(SetDescription(receiver.pc.get(), true, std::move(answer)), "");
  ASSERT_EQ(
      SetDescription(sender.pc.get(), false,
                     std::unique_ptr<SessionDescriptionInterface>(
                         CreateSessionDescription("answer", text, nullptr))),
      "");
  // Unlike ExchangeCandidates, unparsable candidates and failed AddIceCandidate calls are ignored
  // here, so one cycle does not abort part-way; the wait ends at the first decoded frame.
  const bool connected = WaitFor([&] {
    for (auto [from, to] :
         {std::pair{&sender, &receiver}, std::pair{&receiver, &sender}}) {
      for (const TestPeer::Candidate& c : from->TakeCandidates()) {
        std::unique_ptr<IceCandidateInterface> candidate(
            CreateIceCandidate(c.mid, c.index, c.text, nullptr));
        if (candidate)
          to->pc->AddIceCandidate(candidate.get());
      }
    }
    return receiver.video_sink.frames() > 0;
  });
  // Both peers are closed before the result is checked, so a cycle that failed to connect still
  // tears everything down.
  receiver.Detach();
  sender.pc->Close();
  receiver.pc->Close();
  EXPECT_TRUE(connected);
}

TEST_F(PeerConnectionLoopbackTest,
       RepeatedConnectionsLeaveThreadsFdsAndMemoryFlat) {
  // GLib's slice allocator keeps what it frees in caches of its own, which
  // the heap counts as in use (the test's command sets G_SLICE).
  ASSERT_TRUE(SlicesComeFromMalloc())
      << "run with G_SLICE=always-malloc to measure the heap";
  rtc::scoped_refptr<SyntheticVideoSource> source(
      new rtc::RefCountedObject<SyntheticVideoSource>(320, 240, 30));
  // GLib, GStreamer and the allocator keep pools that fill during the first
  // connections.
  constexpr int kWarmUp = 20;
  // ENGINE_CYCLES sets the cycle count; atoi gives 0 for text that is not a number, and then no
  // measured cycles run.
  const int cycles =
      getenv("ENGINE_CYCLES") ? std::atoi(getenv("ENGINE_CYCLES")) : 100;
  // Twenty cycles before the first measurement fill the pools, so they do not count as growth.
  for (int i = 0; i < kWarmUp; ++i)
    ConnectAndClose(factory_.get(), source);
  // The last pipeline ends its streaming threads (nine) after its close
  // returned: compare figures that held still.
  const ProcessUsage before = SettledProcessUsage();
  // Stops early once an ASSERT in ConnectAndClose has failed.
  for (int i = 0; i < cycles && !HasFatalFailure(); ++i) {
    ConnectAndClose(factory_.get(), source);
    // Prints every tenth cycle: i = 9 prints "cycle 10".
    if (getenv("ENGINE_CYCLES_TRACE") && i % 10 == 9)
      std::cout << "cycle " << i + 1 << ": " << MeasureProcess().ToString()
                << "\n";
  }
  const ProcessUsage after = SettledProcessUsage();
  // Records the thread counts in the test's report as "before->after".
  RecordProperty("threads", std::to_string(before.threads()) + "->" +
                                std::to_string(after.threads()));
  // GLib keeps up to two idle threads of its pools for a while.
  constexpr int kIdlePoolThreads = 2;
  EXPECT_LE(after.threads(), before.threads() + kIdlePoolThreads)
      << "before: " << before.ToString() << "\nafter: " << after.ToString();
  // Descriptors may not grow at all.
  EXPECT_LE(after.descriptors, before.descriptors);
  // Measured: 130 to 160 kB over the cycles; 16 kB kept a cycle fails (one
  // leaked 320x240 frame a cycle would be 11 MB). The resident size is no
  // measure (see ProcessUsage): it grew by 19 to 52 MB over these cycles on
  // two busy cores.
  constexpr size_t kHeapGrowth = 1 << 20;
  // Skipped under AddressSanitizer, whose allocator holds freed memory in quarantine; kHeapGrowth
  // is 1 MiB.
  if (!kUnderAddressSanitizer) {
    EXPECT_LE(after.heap_in_use, before.heap_in_use + kHeapGrowth)
        << "before: " << before.ToString() << "\nafter: " << after.ToString();
  }
  std::cout << "before: " << before.ToString()
            << "\nafter: " << after.ToString() << "\n";
}

// A source that has not produced a frame yet (a camera still opening, a screen
// that has not changed).
class SilentVideoSource : public VideoTrackSource {
 public:
  // Reports itself live, so tracks on it work normally, but it has no underlying source and
  // delivers no frames.
  SilentVideoSource() : VideoTrackSource(/*remote=*/false) { SetState(kLive); }

 protected:
  rtc::VideoSourceInterface<VideoFrame>* source() override { return nullptr; }
};

// The "a=ssrc" lines of the first video section of `sdp`.
std::vector<std::string> VideoSsrcLines(const std::string& sdp) {
  std::vector<std::string> lines;
  // An SDP without a video section yields an empty list.
  const size_t video = sdp.find("m=video");
  if (video == std::string::npos)
    return lines;
  // When no section follows, end is npos and substr takes everything up to the end of the text.
  const size_t end = sdp.find("\r\nm=", video);
  std::istringstream section(sdp.substr(video, end - video));
  // getline splits at '\n', so each returned line keeps its trailing '\r'; starts_with is not
  // affected.
  for (std::string line; std::getline(section, line);) {
    if (line.starts_with("a=ssrc:"))
      lines.push_back(line);
  }
  return lines;
}

// A browser's receive-only video offer naming one codec.
std::string ReceiveOnlyOffer(const std::string& rtpmap,
                             const std::string& fmtp) {
  // The payload type is the text before the first space: "96 VP8/90000" gives "96".
  const std::string payload_type = rtpmap.substr(0, rtpmap.find(' '));
  std::string sdp =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
      "a=group:BUNDLE 0\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF " +
      payload_type +
      "\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\n"
      "a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
      "a=fingerprint:sha-256 "
      "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:"
      "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n"
      "a=setup:actpass\r\na=mid:0\r\na=recvonly\r\na=rtcp-mux\r\n"
      "a=rtpmap:" +
      rtpmap + "\r\na=rtcp-fb:" + payload_type + " nack pli\r\n";
  // An fmtp line is added only when one is given, as for the H.264 case.
  if (!fmtp.empty())
    sdp += "a=fmtp:" + payload_type + " " + fmtp + "\r\n";
  return sdp;
}

// The answer of a receive-only viewer must name the SSRC that its branch sends
// with, whether or not frames reach the branch while the answer is made: some
// peers (and browsers without the mid header extension) route packets by
// signalled SSRC alone and drop everything else. One viewer joins a source
// that sends nothing, then many join one that runs (the answer races with the
// branch's first frames: about one answer in 20 lacked the SSRC).
TEST_F(PeerConnectionLoopbackTest, AnswerSignalsTheSsrcOfTheSendBranch) {
  // (H.264 branches stated their SSRC before: fewer viewers run them.)
  struct Case {
    std::string rtpmap;
    std::string fmtp;
    int running_viewers;
  };
  // VP8 runs 20 viewers against the running source and H.264 runs 4.
  const Case codecs[] = {
      {"96 VP8/90000", "", 20},
      {"102 H264/90000",
       "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
       4}};
  rtc::scoped_refptr<VideoTrackSourceInterface> silent(
      new rtc::RefCountedObject<SilentVideoSource>());
  rtc::scoped_refptr<SyntheticVideoSource> running(
      new rtc::RefCountedObject<SyntheticVideoSource>(320, 240, 30));
  for (const Case& codec : codecs) {
    // The silent source gets one viewer, the running source the codec's count.
    const std::pair<rtc::scoped_refptr<VideoTrackSourceInterface>, int>
        sources[] = {{silent, 1}, {running, codec.running_viewers}};
    for (const auto& [source, viewers] : sources) {
      // All servers for one source stay open until the loop ends, so the viewers run at the same
      // time. They are held by unique_ptr so that each TestPeer keeps its address while the vector
      // grows, because CreatePeer received a pointer to it.
      std::vector<std::unique_ptr<TestPeer>> servers;
      for (int i = 0; i < viewers; ++i) {
        // The label says "silent" when there is one viewer; this holds because both running counts
        // are above 1.
        SCOPED_TRACE(codec.rtpmap + (viewers == 1 ? " silent" : " running") +
                     ", viewer " + std::to_string(i));
        servers.push_back(std::make_unique<TestPeer>());
        TestPeer& server = *servers.back();
        server.pc = CreatePeer(&server);
        ASSERT_TRUE(server.pc);
        ASSERT_TRUE(
            server.pc->AddTrack(factory_->CreateVideoTrack(source, "v"), {"s"})
                .ok());
        // Each server takes the browser-style receive-only offer as its remote description before
        // it answers.
        ASSERT_EQ(SetDescription(
                      server.pc.get(), false,
                      std::unique_ptr<SessionDescriptionInterface>(
                          CreateSessionDescription(
                              "offer", ReceiveOnlyOffer(codec.rtpmap, codec.fmtp),
                              nullptr))),
                  "");
        std::unique_ptr<SessionDescriptionInterface> answer =
            CreateDescription(server.pc.get(), false);
        ASSERT_TRUE(answer);
        std::string text;
        answer->ToString(&text);
        const std::vector<std::string> ssrcs = VideoSsrcLines(text);
        EXPECT_FALSE(ssrcs.empty()) << text;
        for (const std::string& line : ssrcs)
          EXPECT_EQ(line.find("a=ssrc:0 "), std::string::npos) << line;
        ASSERT_EQ(SetDescription(server.pc.get(), true, std::move(answer)), "");
      }
      for (auto& server : servers)
        server->pc->Close();
    }
  }
  // Without frames from the running source, the race that the running cases cover would never have
  // happened.
  EXPECT_GT(running->frames_produced(), 0) << "the source never ran";
}

}  // namespace
}  // namespace webrtc::test
