/*
 * Fans each incoming video frame out to registered sinks and merges the sinks' wants into one set
 * that a source can read. Sinks are added, updated and removed by pointer. OnFrame,
 * OnDiscardedFrame and ProcessConstraints walk the same list under sinks_and_wants_lock_, so sink
 * callbacks run with that lock held. Per sink, a frame is either dropped for rotation, replaced by
 * a cached black buffer, sent whole after an earlier drop, or passed on as is. The last
 * constraints are remembered so that sinks added later receive them.
 */
#include "media/base/video_broadcaster.h"

#include <algorithm>
#include <numeric>

#include "api/video/i420_buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace rtc {

VideoSinkWants::VideoSinkWants() = default;
VideoSinkWants::VideoSinkWants(const VideoSinkWants&) = default;
VideoSinkWants& VideoSinkWants::operator=(const VideoSinkWants&) = default;
VideoSinkWants::~VideoSinkWants() = default;

VideoBroadcaster::VideoBroadcaster() = default;
VideoBroadcaster::~VideoBroadcaster() = default;

// Sinks are keyed by pointer: adding a sink twice only replaces its wants, and only the first add
// replays the stored constraints.
void VideoBroadcaster::AddOrUpdateSink(VideoSinkInterface<webrtc::VideoFrame>* sink,
                                       const VideoSinkWants& wants) {
  RTC_DCHECK(sink != nullptr);
  webrtc::MutexLock lock(&sinks_and_wants_lock_);
  const auto it = std::find_if(sinks_.begin(), sinks_.end(),
                               [sink](const SinkPair& pair) { return pair.sink == sink; });
  if (it == sinks_.end()) {
    sinks_.push_back(SinkPair{sink, wants});
    // A new sink learns the constraints the source already has.
    if (last_constraints_) sink->OnConstraintsChanged(*last_constraints_);
  } else {
    it->wants = wants;
  }
}

// Removing a sink that was never added changes nothing.
void VideoBroadcaster::RemoveSink(VideoSinkInterface<webrtc::VideoFrame>* sink) {
  RTC_DCHECK(sink != nullptr);
  webrtc::MutexLock lock(&sinks_and_wants_lock_);
  std::erase_if(sinks_, [sink](const SinkPair& pair) { return pair.sink == sink; });
}

// True as soon as any sink is registered, even one whose wants are inactive.
bool VideoBroadcaster::frame_wanted() const {
  webrtc::MutexLock lock(&sinks_and_wants_lock_);
  return !sinks_.empty();
}

VideoSinkWants VideoBroadcaster::wants() const {
  webrtc::MutexLock lock(&sinks_and_wants_lock_);
  return AggregateWants();
}

// The caller must hold sinks_and_wants_lock_. Booleans are OR-ed, limits take the smallest value,
// alignments their least common multiple, and requested resolutions the largest value per
// dimension. With no sinks the result is the defaults plus an empty aggregates record.
VideoSinkWants VideoBroadcaster::AggregateWants() const {
  VideoSinkWants result;
  result.aggregates.emplace();
  for (const SinkPair& pair : sinks_) {
    const VideoSinkWants& wants = pair.wants;
    if (wants.is_active && !wants.requested_resolution) {
      result.aggregates->any_active_without_requested_resolution = true;
    }
    result.is_active = result.is_active || wants.is_active;
    result.rotation_applied = result.rotation_applied || wants.rotation_applied;
    result.max_pixel_count = std::min(result.max_pixel_count, wants.max_pixel_count);
    if (wants.target_pixel_count) {
      result.target_pixel_count = result.target_pixel_count
                                      ? std::min(*result.target_pixel_count,
                                                 *wants.target_pixel_count)
                                      : *wants.target_pixel_count;
    }
    result.max_framerate_fps = std::min(result.max_framerate_fps, wants.max_framerate_fps);
    // An alignment of 0 counts as 1. Starting from 1, sinks asking for 2, 4 and 3 give 12, a size
    // that each of them accepts.
    result.resolution_alignment =
        std::lcm(result.resolution_alignment, std::max(1, wants.resolution_alignment));
    if (wants.requested_resolution) {
      // The largest request wins: smaller ones can be scaled down from it.
      if (!result.requested_resolution) {
        result.requested_resolution = wants.requested_resolution;
      } else {
        // Width and height are maximised separately: requests of 640x360 and 320x720 give 640x720.
        result.requested_resolution->width =
            std::max(result.requested_resolution->width, wants.requested_resolution->width);
        result.requested_resolution->height =
            std::max(result.requested_resolution->height, wants.requested_resolution->height);
      }
    }
  }
  // A target above the maximum makes no sense.
  if (result.target_pixel_count && *result.target_pixel_count > result.max_pixel_count) {
    // For example, a target of 2,000,000 pixels with a maximum of 921,600 becomes 921,600.
    result.target_pixel_count = result.max_pixel_count;
  }
  return result;
}

void VideoBroadcaster::OnFrame(const webrtc::VideoFrame& frame) {
  webrtc::MutexLock lock(&sinks_and_wants_lock_);
  // Set when any sink drops this frame for rotation; the value decides how the next frame is sent.
  bool current_frame_was_discarded = false;
  for (const SinkPair& pair : sinks_) {
    if (pair.wants.rotation_applied && frame.rotation() != webrtc::kVideoRotation_0) {
      // The sink cannot turn pictures, and this source does not either.
      RTC_LOG(LS_VERBOSE) << "Discarding frame with unexpected rotation.";
      pair.sink->OnDiscardedFrame();
      current_frame_was_discarded = true;
      continue;
    }
    // The black frame keeps the source frame's size, rotation, timestamp and id, so only the
    // pixels differ.
    if (pair.wants.black_frames) {
      webrtc::VideoFrame black_frame =
          webrtc::VideoFrame::Builder()
              .set_video_frame_buffer(GetBlackFrameBuffer(frame.width(), frame.height()))
              .set_rotation(frame.rotation())
              .set_timestamp_us(frame.timestamp_us())
              .set_id(frame.id())
              .build();
      pair.sink->OnFrame(black_frame);
    } else if (!previous_frame_sent_to_all_sinks_ && frame.has_update_rect()) {
      // A sink missed the previous frame and with it part of the changes: send it all.
      webrtc::VideoFrame copy = frame;
      // Clearing the update rect marks the whole picture as changed. Every non-black sink gets
      // this full copy, not only the sink that missed the last frame.
      copy.clear_update_rect();
      pair.sink->OnFrame(copy);
    } else {
      pair.sink->OnFrame(frame);
    }
  }
  // Stored after all sinks are visited. Sinks that got a black frame or a normal frame both count
  // as served.
  previous_frame_sent_to_all_sinks_ = !current_frame_was_discarded;
}

void VideoBroadcaster::OnDiscardedFrame() {
  webrtc::MutexLock lock(&sinks_and_wants_lock_);
  for (const SinkPair& pair : sinks_) pair.sink->OnDiscardedFrame();
}

void VideoBroadcaster::ProcessConstraints(const webrtc::VideoTrackSourceConstraints& constraints) {
  webrtc::MutexLock lock(&sinks_and_wants_lock_);
  // Kept so that AddOrUpdateSink can pass the constraints to sinks registered later.
  last_constraints_ = constraints;
  for (const SinkPair& pair : sinks_) pair.sink->OnConstraintsChanged(constraints);
}

// Called from OnFrame with the lock held. The black I420 buffer is rebuilt only when the size
// changes, and the returned reference points at the member until the next size change.
const rtc::scoped_refptr<webrtc::VideoFrameBuffer>& VideoBroadcaster::GetBlackFrameBuffer(
    int width, int height) {
  if (!black_frame_buffer_ || black_frame_buffer_->width() != width ||
      black_frame_buffer_->height() != height) {
    rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(width, height);
    webrtc::I420Buffer::SetBlack(buffer.get());
    black_frame_buffer_ = buffer;
  }
  return black_frame_buffer_;
}

}  // namespace rtc
