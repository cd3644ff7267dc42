#include "pc/send/shared_video_encoder.h"

#include <gst/app/gstappsrc.h>
#include <libyuv/rotate.h>

#include <algorithm>
#include <cstdlib>

#include "api/video/i420_buffer.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "pc/codec_selection.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace webrtc::internal {
namespace {

// Raw frames waiting for the encoder; already encoded ones (NAL units) may come
// in bursts and must not be lost, so they get a deeper queue.
constexpr int kMaxQueuedFrames = 2;
constexpr int kMaxQueuedEncodedFrames = 120;
constexpr webrtc::TimeDelta kPassThroughFlushDelay =
    webrtc::TimeDelta::Millis(10);
// Until the encoder has seen a second of frames.
constexpr int kInitialFramerate = 30;
constexpr size_t kMaxPayloadSize = 1200;
// The group of pictures kept for new viewers of a pass-through stream: enough
// for a 4 s group at 16 Mbit/s. A longer group is not kept (viewers then wait
// for the next key frame).
constexpr size_t kMaxGroupOfPicturesBytes = 8 * 1024 * 1024;
constexpr GstClockTime kReplayFrameSpacing = GST_MSECOND;
// What a forwarding branch may queue beyond a replayed group.
constexpr guint64 kQueuedBuffers = 120;
constexpr guint64 kQueuedBytes = 4 * 1024 * 1024;

VideoCodecType CodecTypeOf(const std::string& name) {
  if (name == "VP8")
    return kVideoCodecVP8;
  if (name == "VP9")
    return kVideoCodecVP9;
  if (name == "AV1")
    return kVideoCodecAV1;
  if (name == "H264")
    return kVideoCodecH264;
  return kVideoCodecGeneric;
}

// Turns the pixels so that the frame is upright (the negotiated RTP has no
// orientation extension to tell the receiver).
VideoFrame ApplyRotation(const VideoFrame& frame, I420BufferPool& pool) {
  rtc::scoped_refptr<I420BufferInterface> source =
      frame.video_frame_buffer()->ToI420();
  const bool swap = frame.rotation() == kVideoRotation_90 ||
                    frame.rotation() == kVideoRotation_270;
  const int width = swap ? source->height() : source->width();
  const int height = swap ? source->width() : source->height();
  rtc::scoped_refptr<I420Buffer> rotated = pool.CreateBuffer(width, height);
  libyuv::I420Rotate(
      source->DataY(), source->StrideY(), source->DataU(), source->StrideU(),
      source->DataV(), source->StrideV(), rotated->MutableDataY(),
      rotated->StrideY(), rotated->MutableDataU(), rotated->StrideU(),
      rotated->MutableDataV(), rotated->StrideV(), source->width(),
      source->height(), static_cast<libyuv::RotationMode>(frame.rotation()));
  VideoFrame upright = frame;
  upright.set_video_frame_buffer(rotated);
  upright.set_rotation(kVideoRotation_0);
  return upright;
}

// Raises the queue limits of an appsrc to at least these (0 = no limit).
void MakeRoom(GstElement* appsrc, guint64 buffers, guint64 bytes);

// A buffer over a shared access unit, without a copy.
GstBuffer* WrapUnit(const std::shared_ptr<const std::vector<uint8_t>>& unit) {
  auto* held = new std::shared_ptr<const std::vector<uint8_t>>(unit);
  // The memory is read-only: GStreamer never writes through the pointer.
  auto* data = const_cast<uint8_t*>(unit->data());
  return gst_buffer_new_wrapped_full(
      GST_MEMORY_FLAG_READONLY, data, unit->size(), 0, unit->size(), held,
      [](gpointer pointer) {
        delete static_cast<std::shared_ptr<const std::vector<uint8_t>>*>(
            pointer);
      });
}

void MakeRoom(GstElement* appsrc, guint64 buffers, guint64 bytes) {
  guint64 max_bytes = 0;
  g_object_get(appsrc, "max-bytes", &max_bytes, nullptr);
  if (max_bytes > 0 && max_bytes < bytes)
    g_object_set(appsrc, "max-bytes", bytes, nullptr);
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(appsrc), "max-buffers"))
    return;
  guint64 max_buffers = 0;
  g_object_get(appsrc, "max-buffers", &max_buffers, nullptr);
  if (max_buffers > 0 && max_buffers < buffers)
    g_object_set(appsrc, "max-buffers", buffers, nullptr);
}

}  // namespace

SharedVideoEncoder::SharedVideoEncoder(
    VideoEncoderPool* pool,
    std::string key,
    rtc::scoped_refptr<VideoTrackSourceInterface> source,
    std::unique_ptr<VideoEncoder> encoder,
    SdpVideoFormat format,
    EncoderBitrates bitrates,
    bool pass_through)
    : pool_(pool),
      key_(std::move(key)),
      source_(std::move(source)),
      format_(std::move(format)),
      bitrates_(bitrates),
      pass_through_(pass_through),
      encoder_thread_(rtc::Thread::Create()),
      encoder_(std::move(encoder)) {
  encoder_thread_->SetName("venc", nullptr);
  encoder_thread_->Start();
}

void SharedVideoEncoder::Start(rtc::Thread* worker_thread) {
  worker_thread_ = worker_thread;
  RTC_LOG(LS_INFO) << "Encoder " << format_.ToString()
                   << " starts on its source";
  // Sources are told about their sinks on the worker thread. Rotation is
  // applied here, so the source must not drop rotated frames.
  rtc::VideoSinkWants wants;
  wants.is_active = true;
  wants.max_framerate_fps = kMaxFramerate;
  worker_thread_->BlockingCall(
      [this, wants] { source_->AddOrUpdateSink(this, wants); });
}

SharedVideoEncoder::~SharedVideoEncoder() {
  if (worker_thread_)
    worker_thread_->BlockingCall([this] { source_->RemoveSink(this); });
  encoder_thread_->BlockingCall([this] {
    if (encoder_)
      encoder_->Release();
    encoder_.reset();
  });
  encoder_thread_.reset();
  RTC_LOG(LS_INFO) << "Encoder " << format_.ToString() << " stopped, "
                   << dropped_frames_.load() << " frames dropped";
}

void SharedVideoEncoder::AddRef() const {
  MutexLock lock(&pool_->mutex_);
  ++ref_count_;
}

void SharedVideoEncoder::Release() const {
  {
    MutexLock lock(&pool_->mutex_);
    if (--ref_count_ > 0)
      return;
    pool_->encoders_.erase(key_);
  }
  delete this;
}

void SharedVideoEncoder::AddSubscriber(gst::GRef<GstElement> appsrc) {
  if (!appsrc)
    return;
  Subscriber subscriber;
  subscriber.appsrc = std::move(appsrc);
  if (!AddSubscriber(std::move(subscriber)))
    RequestKeyFrame();
}

void SharedVideoEncoder::AddSubscriber(
    std::shared_ptr<EncodedFrameSubscriber> frames) {
  if (!frames)
    return;
  Subscriber subscriber;
  subscriber.frames = std::move(frames);
  if (!AddSubscriber(std::move(subscriber)))
    RequestKeyFrame();
}

bool SharedVideoEncoder::AddSubscriber(Subscriber subscriber) {
  MutexLock lock(&subscribers_mutex_);
  if (pass_through_ && subscriber.appsrc) {
    // The branch drops its oldest frames when full. Encoded key frames of a
    // camera can be larger than its usual byte limit, and a new viewer gets
    // the whole cached group at once, key frame first.
    MakeRoom(subscriber.appsrc.get(), group_.units.size() + kQueuedBuffers,
             group_.bytes + kQueuedBytes);
  }
  const bool replayed =
      pass_through_ && group_.open && !group_.units.empty();
  if (replayed) {
    if (subscriber.appsrc)
      Replay(subscriber.appsrc.get());
    else
      Replay(*subscriber.frames);
  }
  subscriber.waiting_for_key_frame = !replayed;
  subscribers_.push_back(std::move(subscriber));
  return replayed;
}

void SharedVideoEncoder::Replay(GstElement* appsrc) {
  GstClockTime now = gst_element_get_current_running_time(appsrc);
  const GstClockTime span = kReplayFrameSpacing * group_.units.size();
  const bool timed = GST_CLOCK_TIME_IS_VALID(now) && now > span;
  for (size_t i = 0; i < group_.units.size(); ++i) {
    GstBuffer* buffer = WrapUnit(group_.units[i].unit);
    if (i > 0)
      GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) =
        timed ? now - span + kReplayFrameSpacing * i : GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
  }
  RTC_LOG(LS_INFO) << "Encoder " << format_.name << ": a new viewer starts from "
                   << group_.units.size() << " cached frames ("
                   << group_.bytes << " bytes)";
}

void SharedVideoEncoder::Replay(EncodedFrameSubscriber& subscriber) {
  const int64_t now_us = rtc::TimeMicros();
  const auto count = static_cast<int64_t>(group_.units.size());
  for (int64_t i = 0; i < count; ++i) {
    CachedUnit& cached = group_.units[static_cast<size_t>(i)];
    SharedRtpPayloads payloads = packetizers_.Payloads(
        subscriber.payload_format(), *cached.unit, i == 0, cached.payloads);
    if (payloads) {
      subscriber.OnEncodedFrame(std::move(payloads), i == 0,
                                now_us - (count - 1 - i) * 1000);
    }
  }
  RTC_LOG(LS_INFO) << "Encoder " << format_.name << ": a new viewer starts from "
                   << group_.units.size() << " cached frames ("
                   << group_.bytes << " bytes)";
}

void SharedVideoEncoder::GroupOfPictures::Clear() {
  units.clear();
  bytes = 0;
}

std::optional<EncodedStreamInfo> SharedVideoEncoder::stream_info() const {
  MutexLock lock(&subscribers_mutex_);
  return stream_info_;
}

void SharedVideoEncoder::RequestKeyFrame() {
  MutexLock lock(&rate_mutex_);
  key_frame_limiter_.Request();
}

bool SharedVideoEncoder::TakeKeyFrame() {
  MutexLock lock(&rate_mutex_);
  return key_frame_limiter_.TakeKeyFrame(rtc::TimeMillis());
}

void SharedVideoEncoder::RemoveSubscriber(GstElement* appsrc) {
  MutexLock lock(&subscribers_mutex_);
  std::erase_if(subscribers_, [appsrc](const Subscriber& s) {
    return s.appsrc && s.appsrc.get() == appsrc;
  });
}

void SharedVideoEncoder::RemoveSubscriber(
    const EncodedFrameSubscriber* subscriber) {
  MutexLock lock(&subscribers_mutex_);
  std::erase_if(subscribers_, [subscriber](const Subscriber& s) {
    return s.frames && s.frames.get() == subscriber;
  });
}

void SharedVideoEncoder::OnFrame(const VideoFrame& frame) {
  bool idle = false;
  {
    // A forwarder keeps the group of pictures even before its first viewer.
    MutexLock lock(&subscribers_mutex_);
    idle = subscribers_.empty() && !pass_through_;
  }
  if (idle) {
    // Nobody to send to yet (the first connection is still being set up):
    // the first frame only sets the encoder up, which can take a while.
    if (!prepare_posted_.exchange(true)) {
      encoder_thread_->PostTask(
          [this, frame] { Encode(frame, /*only_configure=*/true); });
    }
    return;
  }
  const bool encoded =
      frame.video_frame_buffer() &&
      frame.video_frame_buffer()->type() == VideoFrameBuffer::Type::kNative;
  if (!encoded) {
    // Already encoded units cannot be skipped; raw pictures beyond the
    // maximum rate are.
    // Arrival times, not capture times: some sources stamp their frames
    // coarsely or not at all.
    MutexLock lock(&rate_mutex_);
    if (!frame_rate_limiter_.ShouldPass(rtc::TimeMicros()))
      return;
  }
  if (queued_frames_.load() >=
      (encoded ? kMaxQueuedEncodedFrames : kMaxQueuedFrames)) {
    // The encoder cannot keep up: drop the frame rather than queue without
    // bound.
    const int dropped = dropped_frames_.fetch_add(1) + 1;
    if (dropped % 100 == 0) {
      RTC_LOG(LS_WARNING) << "Encoder " << format_.name << " busy, " << dropped
                          << " frames dropped";
    }
    return;
  }
  queued_frames_.fetch_add(1);
  encoder_thread_->PostTask([this, frame] {
    queued_frames_.fetch_sub(1);
    Encode(frame, /*only_configure=*/false);
  });
}

bool SharedVideoEncoder::ConfigureEncoder(int width, int height) {
  if (configured_width_ == width && configured_height_ == height)
    return !encoder_failed_;
  if (configured_width_ != 0)
    encoder_->Release();
  configured_width_ = width;
  configured_height_ = height;
  VideoCodec codec;
  codec.codecType = CodecTypeOf(format_.name);
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  codec.startBitrate = static_cast<unsigned>(bitrates_.start_bps / 1000);
  codec.minBitrate = static_cast<unsigned>(bitrates_.min_bps / 1000);
  codec.maxBitrate = static_cast<unsigned>(bitrates_.max_bps / 1000);
  codec.maxFramerate = static_cast<uint32_t>(
      rates_framerate_ > 0 ? rates_framerate_ : kInitialFramerate);
  const VideoEncoder::Settings settings(VideoEncoder::Capabilities(false), 1,
                                        kMaxPayloadSize);
  const int result = encoder_->InitEncode(&codec, settings);
  encoder_failed_ = result != WEBRTC_VIDEO_CODEC_OK;
  if (encoder_failed_) {
    RTC_LOG(LS_ERROR) << "Encoder " << format_.ToString() << " refused "
                      << width << "x" << height << ": " << result;
    return false;
  }
  encoder_->RegisterEncodeCompleteCallback(this);
  if (rates_framerate_ <= 0)
    rates_framerate_ = kInitialFramerate;
  VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, static_cast<uint32_t>(bitrates_.start_bps));
  encoder_->SetRates(
      VideoEncoder::RateControlParameters(allocation, rates_framerate_));
  supports_native_ = encoder_->GetEncoderInfo().supports_native_handle;
  // A fresh encoder starts with a key frame of its own.
  return true;
}

void SharedVideoEncoder::UpdateRates(int64_t now_us) {
  const int rate = std::min(input_framerate_.Rate(now_us), kMaxFramerate);
  // Small wobbles of the source are not worth a new rate setting.
  if (rate <= 0 || std::abs(rate - rates_framerate_) * 6 <= rates_framerate_)
    return;
  rates_framerate_ = rate;
  VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, static_cast<uint32_t>(bitrates_.start_bps));
  encoder_->SetRates(
      VideoEncoder::RateControlParameters(allocation, rates_framerate_));
  RTC_LOG(LS_INFO) << "Encoder " << format_.name << " fed " << rate
                   << " frames per second";
}

void SharedVideoEncoder::Encode(const VideoFrame& input, bool only_configure) {
  const bool native =
      input.video_frame_buffer() &&
      input.video_frame_buffer()->type() == VideoFrameBuffer::Type::kNative;
  VideoFrame frame = input;
  if (configured_width_ == 0)
    supports_native_ = encoder_->GetEncoderInfo().supports_native_handle;
  if (native && supports_native_) {
    // Already encoded: the encoder passes it through untouched.
    if (configured_width_ == 0 &&
        !ConfigureEncoder(frame.width(), frame.height()))
      return;
  } else {
    if (native)
      frame.set_video_frame_buffer(input.video_frame_buffer()->ToI420());
    if (frame.rotation() != kVideoRotation_0)
      frame = ApplyRotation(frame, rotated_pictures_);
    if (!ConfigureEncoder(frame.width(), frame.height()))
      return;
    const int64_t now_us = rtc::TimeMicros();
    input_framerate_.Add(now_us);
    UpdateRates(now_us);
  }
  if (encoder_failed_ || only_configure)
    return;
  const bool key = TakeKeyFrame();
  const std::vector<VideoFrameType> types = {
      key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta};
  encoding_timestamp_us_ = frame.timestamp_us();
  const int result = encoder_->Encode(frame, &types);
  if (result != WEBRTC_VIDEO_CODEC_OK) {
    RTC_LOG(LS_WARNING) << "Encoder " << format_.name
                        << " failed on a frame: " << result;
    if (key) {
      MutexLock lock(&rate_mutex_);
      key_frame_limiter_.KeyFrameFailed();
    }
  }
}

EncodedImageCallback::Result SharedVideoEncoder::OnEncodedImage(
    const EncodedImage& image,
    const CodecSpecificInfo*) {
  if (image.size() == 0 || !image.data())
    return Result(Result::OK);
  if (!supports_native_) {
    return Result(Deliver(std::make_shared<const std::vector<uint8_t>>(
                              image.data(), image.data() + image.size()),
                          image.IsKey())
                      ? Result::OK
                      : Result::ERROR_SEND_FAILED);
  }
  if (!pending_unit_.empty() &&
      pending_timestamp_us_ != encoding_timestamp_us_) {
    FlushPassThrough();
  }
  pending_timestamp_us_ = encoding_timestamp_us_;
  pending_key_ = pending_key_ || image.IsKey();
  pending_unit_.insert(pending_unit_.end(), image.data(),
                       image.data() + image.size());
  const uint64_t generation = ++pending_generation_;
  encoder_thread_->PostDelayedTask(
      [this, generation] {
        if (generation == pending_generation_)
          FlushPassThrough();
      },
      kPassThroughFlushDelay);
  return Result(Result::OK);
}

void SharedVideoEncoder::FlushPassThrough() {
  if (pending_unit_.empty())
    return;
  const bool key = pending_key_;
  pending_key_ = false;
  // The unit is handed to the subscribers without another copy.
  Unit unit = std::make_shared<const std::vector<uint8_t>>(
      parameter_sets_.Process(std::move(pending_unit_), key));
  pending_unit_ = {};
  if (parameter_sets_.codec() != ParameterSetKeeper::Codec::kUnknown) {
    EncodedStreamInfo info{parameter_sets_.codec_name(),
                           parameter_sets_.h264_profile_level_id()};
    MutexLock lock(&subscribers_mutex_);
    if (!stream_info_ || stream_info_->codec_name != info.codec_name ||
        stream_info_->h264_profile_level_id != info.h264_profile_level_id) {
      RTC_LOG(LS_INFO) << "Encoder " << format_.name << " forwards "
                       << info.codec_name << " "
                       << info.h264_profile_level_id.value_or("");
      stream_info_ = std::move(info);
    }
  }
  Deliver(std::move(unit), key);
}

bool SharedVideoEncoder::Deliver(Unit unit, bool key) {
  if (key) {
    // Before the subscribers are served: a viewer that joins after this point
    // asks again.
    MutexLock lock(&rate_mutex_);
    key_frame_limiter_.OnKeyFrameEncoded();
  }
  // One buffer for every appsrc, made once the first one needs it.
  GstBuffer* buffer = nullptr;
  const int64_t now_us = rtc::TimeMicros();
  bool delivered = false;
  {
    MutexLock lock(&subscribers_mutex_);
    // Payloads are made once per format for all the subscribers, and kept
    // with the cached group for the viewers that join later.
    PayloadsByFormat payloads_of_unit;
    PayloadsByFormat* const cached_payloads = CacheInGroup(unit, key);
    PayloadsByFormat& payloads =
        cached_payloads ? *cached_payloads : payloads_of_unit;
    for (Subscriber& subscriber : subscribers_) {
      // A viewer starts on a key frame; until then it is simply not sent
      // anything.
      if (subscriber.waiting_for_key_frame && !key) {
        delivered = true;
        continue;
      }
      subscriber.waiting_for_key_frame = false;
      if (subscriber.frames) {
        SharedRtpPayloads frame_payloads = packetizers_.Payloads(
            subscriber.frames->payload_format(), *unit, key, payloads);
        if (frame_payloads) {
          subscriber.frames->OnEncodedFrame(std::move(frame_payloads), key,
                                            now_us);
        }
        delivered = true;
        continue;
      }
      if (!buffer) {
        buffer = WrapUnit(unit);
        if (!key)
          GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
      }
      if (gst_app_src_push_buffer(GST_APP_SRC(subscriber.appsrc.get()),
                                  gst_buffer_ref(buffer)) == GST_FLOW_OK) {
        delivered = true;
      }
    }
  }
  if (buffer)
    gst_buffer_unref(buffer);
  return delivered;
}

PayloadsByFormat* SharedVideoEncoder::CacheInGroup(
    const Unit& unit,
    bool key) {
  if (!pass_through_)
    return nullptr;
  if (key) {
    group_.Clear();
    group_.open = true;
  }
  if (!group_.open)
    return nullptr;
  group_.bytes += unit->size();
  if (group_.bytes > kMaxGroupOfPicturesBytes) {
    group_.Clear();
    group_.open = false;
    return nullptr;
  }
  group_.units.push_back({unit, {}});
  return &group_.units.back().payloads;
}

rtc::scoped_refptr<SharedVideoEncoder> VideoEncoderPool::Acquire(
    rtc::scoped_refptr<VideoTrackSourceInterface> source,
    const SdpVideoFormat& format,
    const EncoderBitrates& bitrates) {
  // A pass-through encoder forwards what the source made, whatever the
  // negotiated parameters and bitrates: one per source.
  const bool pass_through =
      IsPassThroughFactory(factory_->GetSupportedFormats());
  const std::string source_key =
      std::to_string(reinterpret_cast<uintptr_t>(source.get()));
  const std::string key =
      pass_through ? source_key + "|pass-through"
                   : source_key + "|" + format.ToString() + "|" +
                         std::to_string(bitrates.min_bps) + "/" +
                         std::to_string(bitrates.start_bps) + "/" +
                         std::to_string(bitrates.max_bps);
  SharedVideoEncoder* existing = nullptr;
  {
    MutexLock lock(&mutex_);
    auto it = encoders_.find(key);
    if (it != encoders_.end()) {
      existing = it->second;
      ++existing
            ->ref_count_;  // held until the counted pointer below takes its own
    }
  }
  if (existing) {
    rtc::scoped_refptr<SharedVideoEncoder> result(existing);
    existing->Release();
    return result;
  }
  std::unique_ptr<VideoEncoder> encoder = factory_->CreateVideoEncoder(format);
  if (!encoder) {
    RTC_LOG(LS_ERROR) << "No encoder for " << format.ToString();
    return nullptr;
  }
  auto* shared = new SharedVideoEncoder(this, key, source, std::move(encoder),
                                        format, bitrates, pass_through);
  bool created = true;
  {
    MutexLock lock(&mutex_);
    // Another connection may have made one meanwhile; keep the first.
    auto it = encoders_.find(key);
    if (it != encoders_.end()) {
      delete shared;
      shared = it->second;
      created = false;
    } else {
      encoders_[key] = shared;
    }
    ++shared->ref_count_;
  }
  rtc::scoped_refptr<SharedVideoEncoder> result(shared);
  shared->Release();
  if (created)
    result->Start(worker_thread_);
  return result;
}

}  // namespace webrtc::internal

namespace webrtc::internal {

std::optional<EncodedStreamInfo> VideoEncoderPool::StreamInfo(
    const VideoTrackSourceInterface* source) {
  const std::string key =
      std::to_string(reinterpret_cast<uintptr_t>(source)) + "|pass-through";
  SharedVideoEncoder* existing = nullptr;
  {
    MutexLock lock(&mutex_);
    auto it = encoders_.find(key);
    if (it == encoders_.end())
      return std::nullopt;
    existing = it->second;
    ++existing->ref_count_;  // held until the counted pointer takes its own
  }
  rtc::scoped_refptr<SharedVideoEncoder> encoder(existing);
  existing->Release();
  return encoder->stream_info();
}

}  // namespace webrtc::internal
