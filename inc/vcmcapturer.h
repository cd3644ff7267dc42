#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "VideoSource.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "modules/video_capture/video_capture.h"

// A video capture device as a video source: "videocap://" followed by the device's index in
// the media library's device list. Frames of the capture module pass to the sinks unchanged,
// at the size the device delivers; the device is released when the capturer is destroyed.
class VcmCapturer : public rtc::VideoSinkInterface<webrtc::VideoFrame>, public VideoSource {
 public:
  // A capturing capturer, or null (the reason is logged). Options "width", "height" and "fps"
  // that are not numbers throw std::invalid_argument or std::out_of_range.
  static std::unique_ptr<VcmCapturer> Create(const std::string& videourl,
                                             const std::map<std::string, std::string>& opts);
  ~VcmCapturer() override;

  void OnFrame(const webrtc::VideoFrame& frame) override;

  // The requested size (0 when not requested), not the size of the frames.
  int width() const { return m_width; }
  int height() const { return m_height; }

 private:
  VcmCapturer() = default;
  bool Init(int32_t width, int32_t height, int32_t fps, const std::string& videourl);
  void Close();

  int32_t m_width = 0;
  int32_t m_height = 0;
  rtc::scoped_refptr<webrtc::VideoCaptureModule> m_vcm;
};
