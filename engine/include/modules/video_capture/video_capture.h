#pragma once

#include <cstdint>

#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "modules/video_capture/video_capture_defines.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

// One open video capture device. Frames arrive as I420 on the module's own
// capture thread, at the size of the capability capture was started with.
class VideoCaptureModule : public rtc::RefCountInterface {
 public:
  // The devices present, listed afresh when the object is made. Its
  // capabilities are listed in the device's order of formats, then sizes.
  class DeviceInfo {
   public:
    virtual ~DeviceInfo() = default;
    virtual uint32_t NumberOfDevices() = 0;
    // 0, or -1 when there is no such device or a buffer is too small.
    virtual int32_t GetDeviceName(uint32_t deviceNumber,
                                  char* deviceNameUTF8,
                                  uint32_t deviceNameLength,
                                  char* deviceUniqueIdUTF8,
                                  uint32_t deviceUniqueIdUTF8Length,
                                  char* productUniqueIdUTF8 = nullptr,
                                  uint32_t productUniqueIdUTF8Length = 0) = 0;
    virtual int32_t NumberOfCapabilities(const char* deviceUniqueIdUTF8) = 0;
    virtual int32_t GetCapability(const char* deviceUniqueIdUTF8,
                                  uint32_t deviceCapabilityNumber,
                                  VideoCaptureCapability& capability) = 0;
    // The index of the capability closest to the request (taller or equal
    // and closest height first, then width, then frame rate, then format),
    // written to resulting; -1 when none comes near.
    virtual int32_t GetBestMatchedCapability(
        const char* deviceUniqueIdUTF8,
        const VideoCaptureCapability& requested,
        VideoCaptureCapability& resulting) = 0;
  };

  virtual void RegisterCaptureDataCallback(
      rtc::VideoSinkInterface<VideoFrame>* dataCallback) = 0;
  // After it returns no further frame is delivered.
  virtual void DeRegisterCaptureDataCallback() = 0;
  virtual int32_t StartCapture(const VideoCaptureCapability& capability) = 0;
  virtual int32_t StopCapture() = 0;
  virtual const char* CurrentDeviceName() const = 0;
  virtual bool CaptureStarted() = 0;
  virtual int32_t CaptureSettings(VideoCaptureCapability& settings) = 0;

 protected:
  ~VideoCaptureModule() override = default;
};

}  // namespace webrtc
