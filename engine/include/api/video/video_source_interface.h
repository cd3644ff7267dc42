#pragma once

#include <climits>
#include <optional>
#include <vector>

#include "api/video/video_sink_interface.h"

namespace rtc {

// Wants of all the sinks of a source taken together (defined outside VideoSinkWants so that
// std::optional sees a complete, default-constructible type).
struct VideoSinkWantsAggregates {
  bool any_active_without_requested_resolution = false;
};

// What a sink asks of the frames a source sends it.
struct VideoSinkWants {
  struct FrameSize {
    FrameSize(int w, int h) : width(w), height(h) {}
    bool operator==(const FrameSize&) const = default;
    int width;
    int height;
  };

  using Aggregates = VideoSinkWantsAggregates;

  VideoSinkWants();
  VideoSinkWants(const VideoSinkWants&);
  VideoSinkWants& operator=(const VideoSinkWants&);
  ~VideoSinkWants();

  // Frames must arrive with rotation 0; others are discarded for this sink.
  bool rotation_applied = false;
  // Black frames of the same size replace the pictures.
  bool black_frames = false;
  int max_pixel_count = INT_MAX;
  std::optional<int> target_pixel_count;
  int max_framerate_fps = INT_MAX;
  // Width and height should be multiples of this.
  int resolution_alignment = 1;
  std::vector<FrameSize> resolutions;
  bool is_active = false;
  std::optional<FrameSize> requested_resolution;
  std::optional<Aggregates> aggregates;
};

// A producer of frames. Sinks are added and removed on any thread; frames reach them on the
// source's thread.
template <typename VideoFrameT>
class VideoSourceInterface {
 public:
  virtual ~VideoSourceInterface() = default;

  // Adds the sink, or updates its wants when it is already registered.
  virtual void AddOrUpdateSink(VideoSinkInterface<VideoFrameT>* sink,
                               const VideoSinkWants& wants) = 0;
  virtual void RemoveSink(VideoSinkInterface<VideoFrameT>* sink) = 0;

  virtual void RequestRefreshFrame() {}
};

}  // namespace rtc
