#pragma once

#include "rtc_base/ref_count.h"
#include "modules/video_capture/video_capture.h"

namespace webrtc {

class VideoCaptureFactory {
 public:
  // Opens the device with that unique id; null when it cannot be opened.
  static rtc::scoped_refptr<VideoCaptureModule> Create(
      const char* deviceUniqueIdUTF8);
  // The caller deletes what it gets; never null on this platform.
  static VideoCaptureModule::DeviceInfo* CreateDeviceInfo();
};

}  // namespace webrtc
