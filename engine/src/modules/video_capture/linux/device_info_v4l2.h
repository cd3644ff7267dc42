/*
 * Declares a DeviceInfo over a snapshot of V4L2 device descriptions: the vector is moved in once
 * and held const, so counts, names and capabilities stay the same for the object's lifetime even
 * if cameras come or go.
 */
#pragma once

#include <vector>

#include "modules/video_capture/linux/v4l2_device_list.h"
#include "modules/video_capture/video_capture.h"

namespace webrtc::internal {

// The devices present when it is made, with their capabilities.
class DeviceInfoV4l2 final : public VideoCaptureModule::DeviceInfo {
 public:
  // Taken by value so the caller can move the list in.
  explicit DeviceInfoV4l2(std::vector<V4l2DeviceDescription> devices);

  uint32_t NumberOfDevices() override;
  int32_t GetDeviceName(uint32_t deviceNumber,
                        char* deviceNameUTF8,
                        uint32_t deviceNameLength,
                        char* deviceUniqueIdUTF8,
                        uint32_t deviceUniqueIdUTF8Length,
                        char* productUniqueIdUTF8,
                        uint32_t productUniqueIdUTF8Length) override;
  int32_t NumberOfCapabilities(const char* deviceUniqueIdUTF8) override;
  int32_t GetCapability(const char* deviceUniqueIdUTF8,
                        uint32_t deviceCapabilityNumber,
                        VideoCaptureCapability& capability) override;
  int32_t GetBestMatchedCapability(const char* deviceUniqueIdUTF8,
                                   const VideoCaptureCapability& requested,
                                   VideoCaptureCapability& resulting) override;

 private:
  // Linear lookup by unique id; null for a null or unknown id, which the public queries turn into
  // -1.
  const V4l2DeviceDescription* Find(const char* unique_id) const;

  const std::vector<V4l2DeviceDescription> devices_;
};

}  // namespace webrtc::internal
