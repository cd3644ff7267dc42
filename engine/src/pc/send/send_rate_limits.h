#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace webrtc::internal {

// Lets at most `max_fps` frames per second through, judged by the frames'
// capture times. Frames are kept on a fixed grid of slots so that a source
// slightly faster than the limit is not cut to half of it, and the grid
// follows the source again after a pause. Not thread-safe.
class FrameRateLimiter {
 public:
  explicit FrameRateLimiter(int max_fps) { SetMaxFramerate(max_fps); }

  // 0 or less lets every frame through.
  void SetMaxFramerate(int max_fps);
  int max_framerate() const { return max_fps_; }

  // True when the frame captured at `timestamp_us` is to be encoded.
  bool ShouldPass(int64_t timestamp_us);

 private:
  int max_fps_ = 0;
  int64_t interval_us_ = 0;
  std::optional<int64_t> next_slot_us_;
};

// The frame rate of the frames that reach the encoder, over the last second.
class InputFramerateEstimator {
 public:
  void Add(int64_t timestamp_us);
  // Frames per second, or 0 before a full window has been seen.
  int Rate(int64_t now_us) const;

 private:
  std::deque<int64_t> timestamps_us_;
};

// Key-frame requests to one encoder, from every viewer (joins, PLI, FIR),
// coalesced: at most one forced key frame in any `min_interval_ms`. A request
// that comes sooner waits for the end of that interval; requests that pile up
// meanwhile are served by that one key frame. Times are passed in, in
// milliseconds of one monotonic clock. Not thread-safe.
class KeyFrameRequestLimiter {
 public:
  static constexpr int64_t kDefaultMinIntervalMs = 500;

  explicit KeyFrameRequestLimiter(
      int64_t min_interval_ms = kDefaultMinIntervalMs)
      : min_interval_ms_(min_interval_ms) {}

  void Request() { pending_ = true; }
  bool pending() const { return pending_; }

  // True when a key frame is to be forced on the frame encoded at `now_ms`;
  // the request then counts as served.
  bool TakeKeyFrame(int64_t now_ms);
  // The forced key frame could not be made: the request stands again, and
  // may be retried at once.
  void KeyFrameFailed();
  // The encoder made a key frame on its own (a scheduled one, or after a size
  // change): it serves the requests made before it.
  void OnKeyFrameEncoded() { pending_ = false; }

 private:
  const int64_t min_interval_ms_;
  bool pending_ = false;
  std::optional<int64_t> last_forced_ms_;
  std::optional<int64_t> previous_forced_ms_;
};

}  // namespace webrtc::internal
