/*
 * Attaches a decoding branch to each stream webrtcbin exposes from the peer. OnIncomingStream
 * reads the stream's encoding and m-line. If SetVideoTarget or SetAudioTarget registered a sink
 * for that m-line, it builds queue ! depayloader ! appsink, whose samples reach a VideoReceiver,
 * which decodes on a thread of its own, or an AudioReceiver, which decodes Opus on the streaming
 * thread. Other streams go into a fakesink. Targets are read only when a stream appears, and
 * receivers live as long as ReceiveStreams.
 */
#include "pc/pipeline_path/receive_streams.h"

#include <gst/app/gstappsink.h>
#include <opus/opus.h>

#include <atomic>

#include "api/video/encoded_image.h"
#include "gst/gst_ref.h"
#include "pc/codec_selection.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace webrtc::internal {
namespace {

// Frames waiting for the decoder thread beyond this count are dropped on the streaming thread.
constexpr int kMaxQueuedFrames = 30;

VideoCodecType CodecTypeOf(const std::string& name) {
  if (name == "VP8")
    return kVideoCodecVP8;
  if (name == "VP9")
    return kVideoCodecVP9;
  if (name == "H264")
    return kVideoCodecH264;
  // H265 and any other name get the generic type.
  return kVideoCodecGeneric;
}

// Decodes one video stream on its own thread and hands the pictures to the
// remote source.
class VideoReceiver final : public ReceiveStreams::Receiver,
                            public DecodedImageCallback {
 public:
  VideoReceiver(VideoDecoderFactory* factory,
                std::string codec,
                rtc::scoped_refptr<RemoteVideoSource> target)
      : factory_(factory),
        codec_(std::move(codec)),
        target_(std::move(target)),
        thread_(rtc::Thread::Create()) {
    thread_->SetName("vdec", nullptr);
    thread_->Start();
  }
  ~VideoReceiver() override {
    // The decoder is released on the thread that made and used it. The call blocks, so nothing of
    // the decoder remains when the thread goes.
    thread_->BlockingCall([this] {
      if (decoder_)
        decoder_->Release();
      decoder_.reset();
    });
    thread_.reset();
  }

  // Streaming thread.
  void OnSample(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    // With 30 frames posted and not yet decoded, the new one is dropped before it is copied.
    if (!buffer || queued_.load() >= kMaxQueuedFrames)
      return;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
      return;
    EncodedImage image;
    // The data is copied so the buffer can be unmapped before the frame crosses threads.
    image.SetEncodedData(EncodedImageBuffer::Create(map.data, map.size));
    gst_buffer_unmap(buffer, &map);
    image.SetFrameType(
        GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)
            ? VideoFrameType::kVideoFrameDelta
            : VideoFrameType::kVideoFrameKey);
    if (GST_BUFFER_PTS_IS_VALID(buffer)) {
      // Converts PTS in nanoseconds to 90 kHz ticks: 1 s is 1,000,000,000 ns, and × 90 / 1,000,000
      // gives 90,000. The cast wraps like an RTP timestamp.
      image.SetRtpTimestamp(
          static_cast<uint32_t>(GST_BUFFER_PTS(buffer) * 90 / GST_MSECOND));
    }
    // Counted before posting and uncounted when the task runs, so queued_ is the number of frames
    // waiting on the thread.
    queued_.fetch_add(1);
    thread_->PostTask([this, image = std::move(image)] {
      queued_.fetch_sub(1);
      Decode(image);
    });
  }

  // Runs on the decoder thread when a picture is ready.
  int32_t Decoded(VideoFrame& frame) override {
    target_->OnFrame(frame);
    return 0;
  }

 private:
  void Decode(const EncodedImage& image) {
    // The decoder is made on the first frame. A failure is sticky, so later frames are dropped
    // without a retry or a repeated log.
    if (!decoder_ && !failed_) {
      decoder_ = factory_->CreateVideoDecoder(SdpVideoFormat(codec_));
      VideoDecoder::Settings settings;
      settings.set_codec_type(CodecTypeOf(codec_));
      settings.set_number_of_cores(1);
      if (!decoder_ || !decoder_->Configure(settings)) {
        RTC_LOG(LS_ERROR) << "No decoder for the received " << codec_
                          << " stream";
        decoder_.reset();
        failed_ = true;
        return;
      }
      decoder_->RegisterDecodeCompleteCallback(this);
    }
    if (decoder_)
      decoder_->Decode(image, false, 0);
  }

  VideoDecoderFactory* const factory_;
  const std::string codec_;
  const rtc::scoped_refptr<RemoteVideoSource> target_;
  std::unique_ptr<rtc::Thread> thread_;
  std::unique_ptr<VideoDecoder> decoder_;  // decoder thread
  bool failed_ = false;                    // decoder thread
  std::atomic<int> queued_{0};
};

// Decodes one Opus stream on the streaming thread and delivers 10 ms blocks.
class AudioReceiver final : public ReceiveStreams::Receiver {
 public:
  explicit AudioReceiver(rtc::scoped_refptr<FanOutAudioSource> target)
      : target_(std::move(target)) {
    // A decoder that cannot be made leaves decoder_ null, and OnSample then drops every packet.
    int error = OPUS_OK;
    decoder_ = opus_decoder_create(kRate, kChannels, &error);
    if (error != OPUS_OK)
      decoder_ = nullptr;
  }
  ~AudioReceiver() override {
    if (decoder_)
      opus_decoder_destroy(decoder_);
  }

  void OnSample(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer || !decoder_)
      return;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
      return;
    // opus_decode returns samples per channel, or a negative error, which makes the loop below run
    // zero times.
    const int frames =
        opus_decode(decoder_, map.data, static_cast<opus_int32>(map.size),
                    pcm_.data(), kMaxFrames, 0);
    gst_buffer_unmap(buffer, &map);
    // Only whole 10 ms blocks go out: a 20 ms packet (960 frames) gives two blocks of 480, a 2.5
    // ms one (120 frames) gives none, and any remainder is dropped. Offsets are multiplied by the
    // channel count because samples are interleaved.
    for (int offset = 0; offset + kBlockFrames <= frames;
         offset += kBlockFrames) {
      // 16 is the bits per sample.
      target_->Deliver(pcm_.data() + offset * kChannels, 16, kRate, kChannels,
                       kBlockFrames);
    }
  }

 private:
  static constexpr int kRate = 48000;
  static constexpr int kChannels = 2;
  static constexpr int kBlockFrames = 480;  // 10 ms
  static constexpr int kMaxFrames = 5760;   // 120 ms, the longest Opus packet
  const rtc::scoped_refptr<FanOutAudioSource> target_;
  OpusDecoder* decoder_ = nullptr;
  std::array<opus_int16, kMaxFrames * kChannels> pcm_{};
};

template <typename Receiver>
GstFlowReturn OnNewSample(GstAppSink* sink, gpointer data) {
  gst::GRef<GstSample> sample =
      gst::GRef<GstSample>::Adopt(gst_app_sink_pull_sample(sink));
  if (sample)
    static_cast<Receiver*>(data)->OnSample(sample.get());
  // OK is returned even when no sample could be pulled, so the appsink keeps running.
  return GST_FLOW_OK;
}

GstElement* MakeBranch(const std::string& description) {
  GError* raw = nullptr;
  GstElement* bin =
      gst_parse_bin_from_description(description.c_str(), TRUE, &raw);
  gst::ErrorPtr error(raw);
  // Any error fails the build, even when a bin came back; that bin's floating reference is sunk
  // and dropped.
  if (error) {
    RTC_LOG(LS_ERROR) << "Cannot build \"" << description
                      << "\": " << error->message;
    if (bin)
      gst_object_unref(gst_object_ref_sink(bin));
    return nullptr;
  }
  return bin;
}

}  // namespace

ReceiveStreams::ReceiveStreams(VideoDecoderFactory* decoder_factory)
    : decoder_factory_(decoder_factory) {}

ReceiveStreams::~ReceiveStreams() = default;

void ReceiveStreams::SetVideoTarget(
    int mline,
    rtc::scoped_refptr<RemoteVideoSource> source) {
  MutexLock lock(&mutex_);
  video_targets_[mline] = std::move(source);
}

void ReceiveStreams::SetAudioTarget(
    int mline,
    rtc::scoped_refptr<FanOutAudioSource> source) {
  MutexLock lock(&mutex_);
  audio_targets_[mline] = std::move(source);
}

void ReceiveStreams::OnIncomingStream(GstElement* pipeline, GstPad* pad) {
  gst::GRef<GstCaps> caps =
      gst::GRef<GstCaps>::Adopt(gst_pad_get_current_caps(pad));
  const GstStructure* structure =
      caps ? gst_caps_get_structure(caps.get(), 0) : nullptr;
  const char* encoding =
      structure ? gst_structure_get_string(structure, "encoding-name")
                : nullptr;
  std::string name = encoding ? encoding : "";
  // The encoding name is normalized to lower case so the checks below and DepayloaderDescription
  // see one spelling.
  if (name == "OPUS")
    name = "opus";
  // Only these video names and opus are kept; anything else is cleared and ends in the fakesink.
  if (name == "VP8" || name == "VP9" || name == "H264" || name == "H265") {
  } else if (name != "opus") {
    name.clear();
  }
  // Stays -1 for a pad without a transceiver, which matches no target.
  int mline = -1;
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(pad, "transceiver", &transceiver, nullptr);
  if (transceiver) {
    guint index = 0;
    g_object_get(transceiver, "mlineindex", &index, nullptr);
    mline = static_cast<int>(index);
    // g_object_get handed out a reference, dropped here once the index is read.
    gst_object_unref(transceiver);
  }

  GstElement* branch = nullptr;
  Receiver* receiver = nullptr;
  GstAppSinkCallbacks callbacks{};
  {
    MutexLock lock(&mutex_);
    NegotiatedCodec codec;
    codec.name = name;
    if (name == "opus" && audio_targets_.count(mline)) {
      branch = MakeBranch("queue ! " + DepayloaderDescription(codec) +
                          " ! appsink name=sink sync=false");
      // The receiver is kept only if its branch was built; otherwise it is destroyed at the end of
      // this block.
      auto audio = std::make_unique<AudioReceiver>(audio_targets_[mline]);
      callbacks.new_sample = &OnNewSample<AudioReceiver>;
      receiver = audio.get();
      if (branch)
        receivers_.push_back(std::move(audio));
    } else if (!name.empty() && name != "opus" && video_targets_.count(mline)) {
      branch = MakeBranch("queue ! " + DepayloaderDescription(codec) +
                          " ! appsink name=sink sync=false");
      auto video = std::make_unique<VideoReceiver>(decoder_factory_, name,
                                                   video_targets_[mline]);
      callbacks.new_sample = &OnNewSample<VideoReceiver>;
      receiver = video.get();
      if (branch)
        receivers_.push_back(std::move(video));
    }
  }
  if (!branch) {
    // Nothing to deliver to: consume the stream.
    branch = MakeBranch("fakesink sync=false async=false");
    // Cleared because a receiver that was not kept is gone by now.
    receiver = nullptr;
  } else {
    GstElement* sink = gst_bin_get_by_name(GST_BIN(branch), "sink");
    // The receiver is the callbacks' user data with no destroy notify, since receivers_ owns it.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, receiver,
                               nullptr);
    gst_object_unref(sink);
  }
  RTC_LOG(LS_INFO) << "Receiving "
                   << (name.empty() ? "an unsupported stream" : name)
                   << " on m-line " << mline;
  // Even the fakesink may fail to build; the pad is then left unlinked.
  if (!branch)
    return;
  gst_bin_add(GST_BIN(pipeline), branch);
  GstPad* sink_pad = gst_element_get_static_pad(branch, "sink");
  if (gst_pad_link(pad, sink_pad) != GST_PAD_LINK_OK) {
    RTC_LOG(LS_ERROR) << "Cannot link the receive branch of m-line " << mline;
  }
  gst_object_unref(sink_pad);
  // The new branch is brought to the running pipeline's state so data can flow through it.
  gst_element_sync_state_with_parent(branch);
}

}  // namespace webrtc::internal
