#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/media_stream_interface.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "common_video/i420_buffer_pool.h"
#include "gst/gst_ref.h"
#include "pc/codec_selection.h"
#include "pc/send/encoded_frame_subscriber.h"
#include "pc/send/frame_packetizers.h"
#include "pc/send/parameter_set_keeper.h"
#include "pc/send/send_rate_limits.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/thread.h"

namespace webrtc::internal {

// Target bitrates of an encoder, bits per second.
struct EncoderBitrates {
  int min_bps = 30'000;
  int start_bps = 1'500'000;
  int max_bps = 2'500'000;
  bool operator<(const EncoderBitrates& other) const {
    return std::tie(min_bps, start_bps, max_bps) <
           std::tie(other.min_bps, other.start_bps, other.max_bps);
  }
};

class VideoEncoderPool;


// One encoder of one source, shared by every peer connection that sends that
// source with the same codec and bitrates. It is a sink of the source; frames
// are encoded on its own thread and each encoded frame is pushed to the appsrc
// of every subscriber, or handed to an EncodedFrameSubscriber (a viewer whose
// transport packetizes it itself). A new subscriber asks for a key frame and gets nothing
// until one comes; key-frame requests are coalesced (at most one forced key
// frame per half second). The encoder takes at most kMaxFramerate frames per
// second: it tells the source so through its sink wants, and drops the excess
// of a source that does not listen. Reference counted through its pool.
//
// A pass-through encoder (already encoded input, which cannot make a key frame
// on request) is one per source, whatever the negotiated parameters: it keeps
// the access units since the last key frame, bounded in bytes, and a new
// subscriber starts at once from that key frame.
class SharedVideoEncoder : public rtc::VideoSinkInterface<VideoFrame>,
                           public EncodedImageCallback {
 public:
  void AddRef() const;
  void Release() const;

  void AddSubscriber(gst::GRef<GstElement> appsrc);
  void RemoveSubscriber(GstElement* appsrc);
  void AddSubscriber(std::shared_ptr<EncodedFrameSubscriber> subscriber);
  void RemoveSubscriber(const EncodedFrameSubscriber* subscriber);
  // Any thread.
  void RequestKeyFrame();

  static constexpr int kMaxFramerate = 60;
  // Empty until a pass-through encoder has seen parameter sets.
  std::optional<EncodedStreamInfo> stream_info() const;

  // Source thread.
  void OnFrame(const VideoFrame& frame) override;

 private:
  friend class VideoEncoderPool;
  // Either an appsrc or a frame subscriber.
  struct Subscriber {
    gst::GRef<GstElement> appsrc;
    std::shared_ptr<EncodedFrameSubscriber> frames;
    bool waiting_for_key_frame = true;
  };
  using Unit = std::shared_ptr<const std::vector<uint8_t>>;
  // A unit of the cached group, with the payloads made of it so far.
  struct CachedUnit {
    Unit unit;
    PayloadsByFormat payloads;
  };
  // Frees its buffers.
  struct GroupOfPictures {
    GroupOfPictures() = default;
    GroupOfPictures(const GroupOfPictures&) = delete;
    GroupOfPictures& operator=(const GroupOfPictures&) = delete;
    ~GroupOfPictures() { Clear(); }
    void Clear();
    std::vector<CachedUnit> units;
    size_t bytes = 0;
    bool open = false;  // false while no key frame, or after an overflow
  };

  SharedVideoEncoder(VideoEncoderPool* pool,
                     std::string key,
                     rtc::scoped_refptr<VideoTrackSourceInterface> source,
                     std::unique_ptr<VideoEncoder> encoder,
                     SdpVideoFormat format,
                     EncoderBitrates bitrates,
                     bool pass_through);
  ~SharedVideoEncoder() override;
  void Start(rtc::Thread* worker_thread);

  // Encoder thread.
  // With only_configure, the frame sets the encoder up and is not encoded.
  void Encode(const VideoFrame& frame, bool only_configure);
  bool ConfigureEncoder(int width, int height);
  // Tells the encoder the frame rate it is actually fed, for its rate control.
  void UpdateRates(int64_t now_us);
  bool TakeKeyFrame();
  Result OnEncodedImage(const EncodedImage& image,
                        const CodecSpecificInfo* info) override;
  // Hands one access unit to every subscriber that can take it.
  bool Deliver(Unit unit, bool key);
  // Caches the unit when it belongs to the group; returns where its payloads
  // are kept then, else null.
  PayloadsByFormat* CacheInGroup(const Unit& unit, bool key)
      RTC_EXCLUSIVE_LOCKS_REQUIRED(subscribers_mutex_);
  void FlushPassThrough();
  // Under subscribers_mutex_: the cached group to a new subscriber, frames 1 ms
  // apart ending now, so that each keeps a timestamp of its own.
  void Replay(GstElement* appsrc) RTC_EXCLUSIVE_LOCKS_REQUIRED(subscribers_mutex_);
  void Replay(EncodedFrameSubscriber& subscriber)
      RTC_EXCLUSIVE_LOCKS_REQUIRED(subscribers_mutex_);
  // Adds a subscriber: a pass-through one starts from the cached group when
  // there is one (true), else it waits for a key frame (false).
  bool AddSubscriber(Subscriber subscriber);

  VideoEncoderPool* const pool_;
  const std::string key_;
  const rtc::scoped_refptr<VideoTrackSourceInterface> source_;
  const SdpVideoFormat format_;
  const EncoderBitrates bitrates_;
  const bool pass_through_;
  rtc::Thread* worker_thread_ = nullptr;
  mutable int ref_count_ = 0;  // guarded by the pool's mutex

  std::unique_ptr<rtc::Thread> encoder_thread_;
  std::unique_ptr<VideoEncoder> encoder_;  // encoder thread
  bool supports_native_ = false;           // encoder thread
  int configured_width_ = 0;               // encoder thread
  int configured_height_ = 0;              // encoder thread
  bool encoder_failed_ = false;            // encoder thread
  I420BufferPool rotated_pictures_;        // encoder thread
  // A pass-through encoder (already encoded input) may get one access unit as
  // several frames with the same capture time (one per NAL unit): they are
  // joined into one buffer, sent when a frame with another time comes or
  // shortly after the last one.
  int64_t encoding_timestamp_us_ = 0;  // encoder thread
  std::vector<uint8_t> pending_unit_;  // encoder thread
  int64_t pending_timestamp_us_ = 0;   // encoder thread
  bool pending_key_ = false;           // encoder thread
  uint64_t pending_generation_ = 0;    // encoder thread
  ParameterSetKeeper parameter_sets_;  // encoder thread
  std::atomic<int> queued_frames_{0};
  std::atomic<bool> prepare_posted_{false};
  std::atomic<int> dropped_frames_{0};

  Mutex rate_mutex_;  // the source thread and the encoder thread
  FrameRateLimiter frame_rate_limiter_ RTC_GUARDED_BY(rate_mutex_){
      kMaxFramerate};
  KeyFrameRequestLimiter key_frame_limiter_ RTC_GUARDED_BY(rate_mutex_);
  InputFramerateEstimator input_framerate_;  // encoder thread
  int rates_framerate_ = 0;                  // encoder thread

  mutable Mutex subscribers_mutex_;
  std::vector<Subscriber> subscribers_ RTC_GUARDED_BY(subscribers_mutex_);
  GroupOfPictures group_ RTC_GUARDED_BY(subscribers_mutex_);
  FramePacketizers packetizers_ RTC_GUARDED_BY(subscribers_mutex_);
  std::optional<EncodedStreamInfo> stream_info_
      RTC_GUARDED_BY(subscribers_mutex_);
};

// The shared encoders of one factory, by source, format and bitrates.
class VideoEncoderPool {
 public:
  VideoEncoderPool(VideoEncoderFactory* factory, rtc::Thread* worker_thread)
      : factory_(factory), worker_thread_(worker_thread) {}

  // What the pass-through encoder of the source knows of its stream; empty
  // when there is none or it has not seen parameter sets yet.
  std::optional<EncodedStreamInfo> StreamInfo(
      const VideoTrackSourceInterface* source);

  // Null when the factory cannot make an encoder for the format.
  rtc::scoped_refptr<SharedVideoEncoder> Acquire(
      rtc::scoped_refptr<VideoTrackSourceInterface> source,
      const SdpVideoFormat& format,
      const EncoderBitrates& bitrates);

 private:
  friend class SharedVideoEncoder;
  VideoEncoderFactory* const factory_;
  rtc::Thread* const worker_thread_;
  Mutex mutex_;
  std::map<std::string, SharedVideoEncoder*> encoders_ RTC_GUARDED_BY(mutex_);
};

}  // namespace webrtc::internal
