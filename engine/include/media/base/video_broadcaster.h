#pragma once

#include <vector>

#include "api/video/video_frame.h"
#include "api/video/video_frame_buffer.h"
#include "api/video/video_source_interface.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/thread_annotations.h"

namespace rtc {

// Fans frames out to several sinks, each according to its wants:
// - rotation_applied and a rotated frame: the sink gets OnDiscardedFrame() instead;
// - black_frames: a black I420 frame of the same size, rotation, timestamp and id;
// - after a frame that did not reach every sink, the next frame goes out without its update
//   rectangle, so sinks never miss a changed region.
// Native buffers pass through untouched. Thread-safe: sinks may be added and removed on any
// thread while frames arrive on another; sinks are called under the broadcaster's lock and
// must not call back into it.
class VideoBroadcaster : public VideoSourceInterface<webrtc::VideoFrame>,
                         public VideoSinkInterface<webrtc::VideoFrame> {
 public:
  VideoBroadcaster();
  ~VideoBroadcaster() override;

  void AddOrUpdateSink(VideoSinkInterface<webrtc::VideoFrame>* sink,
                       const VideoSinkWants& wants) override;
  void RemoveSink(VideoSinkInterface<webrtc::VideoFrame>* sink) override;

  // True when at least one sink is registered.
  bool frame_wanted() const;
  // The aggregate of the sinks' wants: rotation_applied if any sink wants it; the minimum of
  // max_pixel_count, target_pixel_count and max_framerate_fps; the least common multiple of
  // resolution_alignment.
  VideoSinkWants wants() const;

  void OnFrame(const webrtc::VideoFrame& frame) override;
  void OnDiscardedFrame() override;

  // Passes the constraints on to every sink and to sinks added later.
  void ProcessConstraints(const webrtc::VideoTrackSourceConstraints& constraints);

 private:
  struct SinkPair {
    VideoSinkInterface<webrtc::VideoFrame>* sink;
    VideoSinkWants wants;
  };

  const rtc::scoped_refptr<webrtc::VideoFrameBuffer>& GetBlackFrameBuffer(int width, int height)
      RTC_EXCLUSIVE_LOCKS_REQUIRED(sinks_and_wants_lock_);
  VideoSinkWants AggregateWants() const RTC_EXCLUSIVE_LOCKS_REQUIRED(sinks_and_wants_lock_);

  mutable webrtc::Mutex sinks_and_wants_lock_;
  std::vector<SinkPair> sinks_ RTC_GUARDED_BY(sinks_and_wants_lock_);
  rtc::scoped_refptr<webrtc::VideoFrameBuffer> black_frame_buffer_
      RTC_GUARDED_BY(sinks_and_wants_lock_);
  bool previous_frame_sent_to_all_sinks_ RTC_GUARDED_BY(sinks_and_wants_lock_) = true;
  std::optional<webrtc::VideoTrackSourceConstraints> last_constraints_
      RTC_GUARDED_BY(sinks_and_wants_lock_);
};

}  // namespace rtc
