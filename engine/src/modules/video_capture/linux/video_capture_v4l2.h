#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common_video/i420_buffer_pool.h"
#include "modules/video_capture/linux/v4l2_device_list.h"
#include "modules/video_capture/video_capture.h"

namespace webrtc::internal {

// One capture device over V4L2 memory-mapped streaming. The node is open
// only while capturing: StopCapture (and the module's end) releases the
// device. Frames are converted to I420 on a capture thread of the module's
// own; a device that fails or vanishes ends capture with a logged reason.
class VideoCaptureModuleV4l2 : public VideoCaptureModule {
 public:
  VideoCaptureModuleV4l2(std::shared_ptr<V4l2Backend> backend,
                         V4l2DeviceDescription device);
  ~VideoCaptureModuleV4l2() override;

  void RegisterCaptureDataCallback(
      rtc::VideoSinkInterface<VideoFrame>* dataCallback) override;
  void DeRegisterCaptureDataCallback() override;
  int32_t StartCapture(const VideoCaptureCapability& capability) override;
  int32_t StopCapture() override;
  const char* CurrentDeviceName() const override;
  bool CaptureStarted() override;
  int32_t CaptureSettings(VideoCaptureCapability& settings) override;

 private:
  struct MappedBuffer {
    void* address;
    size_t length;
  };

  bool OpenStream(const VideoCaptureCapability& capability);
  void CloseStream();
  void CaptureLoop();
  // false when the device has failed.
  bool CaptureOne();
  void Deliver(const uint8_t* data, size_t bytes_used);

  const std::shared_ptr<V4l2Backend> backend_;
  const V4l2DeviceDescription device_;

  std::mutex control_mutex_;  // StartCapture and StopCapture
  std::unique_ptr<V4l2Node> node_;
  std::vector<MappedBuffer> buffers_;
  uint32_t pixel_format_ = 0;
  int width_ = 0;
  int height_ = 0;
  size_t bytes_per_line_ = 0;
  I420BufferPool pictures_;  // capture thread
  VideoCaptureCapability settings_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> started_{false};

  std::mutex callback_mutex_;
  rtc::VideoSinkInterface<VideoFrame>* callback_ = nullptr;
};

}  // namespace webrtc::internal
