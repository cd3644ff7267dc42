#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>

#include "ScalerGeometry.h"
#include "VideoSource.h"
#include "api/video/video_frame.h"
#include "api/video/video_rotation.h"
#include "api/video/video_sink_interface.h"
#include "common_video/i420_buffer_pool.h"

// Applies the picture options of a live video source to each decoded frame: cuts out the
// region of interest ("roi_x", "roi_y", "roi_width", "roi_height"), scales it to "width" x
// "height", marks the rotation ("rotation": 90, 180, 270) and broadcasts the result to the
// sinks of the video track. Native (encoded) frames pass untouched, and so do the pixels of a
// frame that needs no cut and no scaling; scaled pictures are drawn into buffers used again.
//
// Held by a VideoDecoder; OnFrame runs on the thread that delivers decoded frames, one call at
// a time. Sinks come and go on media-library threads (the broadcaster locks).
class VideoScaler : public rtc::VideoSinkInterface<webrtc::VideoFrame>, public VideoSource {
 public:
  // Option values are read as with std::stoi: a value that is not a number, or beyond 32
  // bits, throws the standard conversion error.
  explicit VideoScaler(const std::map<std::string, std::string>& opts);
  ~VideoScaler() override = default;

  void OnFrame(const webrtc::VideoFrame& frame) override;

  // The region size, as configured before the first frame and as settled since; read by the
  // track source's statistics on other threads.
  int roiWidth() const { return m_roi_width.load(std::memory_order_relaxed); }
  int roiHeight() const { return m_roi_height.load(std::memory_order_relaxed); }

 private:
  void logRegionFit(const RegionFit& fit) const;
  // False for a frame that comes sooner than "fps" allows after the last one passed on.
  bool withinRate(uint32_t timestampMs);

  int m_width = 0;
  int m_height = 0;
  webrtc::VideoRotation m_rotation = webrtc::kVideoRotation_0;
  std::atomic<int> m_roi_x{0};
  std::atomic<int> m_roi_y{0};
  std::atomic<int> m_roi_width{0};
  std::atomic<int> m_roi_height{0};
  // Milliseconds between frames passed on (0: every frame), and the last one's timestamp.
  int m_minInterval = 0;
  std::optional<uint32_t> m_lastPassed;
  // The last output size refused, so that a refused size is logged once, not per frame.
  int m_refusedWidth = 0;
  int m_refusedHeight = 0;
  // Scaled pictures (OnFrame's thread).
  webrtc::I420BufferPool m_pool;
};
