/*
 * Creates capture modules and device info for V4L2 devices, looking the devices up through the
 * current backend each time.
 */
#include "modules/video_capture/video_capture_factory.h"

#include <cstring>

#include "modules/video_capture/linux/device_info_v4l2.h"
#include "modules/video_capture/linux/video_capture_v4l2.h"
#include "modules/video_capture/v4l2_backend.h"
#include "rtc_base/logging.h"

namespace webrtc {

rtc::scoped_refptr<VideoCaptureModule> VideoCaptureFactory::Create(
    const char* deviceUniqueIdUTF8) {
  if (!deviceUniqueIdUTF8)
    return nullptr;
  std::shared_ptr<V4l2Backend> backend = CurrentV4l2Backend();
  // The device list is rebuilt on each call, and the first device whose id is exactly equal is
  // used.
  for (internal::V4l2DeviceDescription& device :
       internal::ListV4l2Devices(*backend)) {
    if (device.unique_id == deviceUniqueIdUTF8) {
      // The module shares this backend, so a later SetV4l2Backend does not change it.
      return rtc::scoped_refptr<VideoCaptureModule>(
          new rtc::RefCountedObject<internal::VideoCaptureModuleV4l2>(
              backend, std::move(device)));
    }
  }
  RTC_LOG(LS_WARNING) << "No video device " << deviceUniqueIdUTF8;
  return nullptr;
}

VideoCaptureModule::DeviceInfo* VideoCaptureFactory::CreateDeviceInfo() {
  // The caller owns the returned object, which holds the devices as listed at this moment.
  return new internal::DeviceInfoV4l2(
      internal::ListV4l2Devices(*CurrentV4l2Backend()));
}

}  // namespace webrtc
