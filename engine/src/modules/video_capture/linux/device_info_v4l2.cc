/*
 * Answers VideoCaptureModule::DeviceInfo queries from a fixed list of device descriptions given at
 * construction; nothing is re-read afterwards. Names are fetched by position in that list,
 * capabilities by unique id, which Find resolves by linear search. Best-match selection is handed
 * to BestMatchedCapability over the device's own capability list.
 */
#include "modules/video_capture/linux/device_info_v4l2.h"

#include <cstring>

#include "modules/video_capture/best_matched_capability.h"

namespace webrtc::internal {
namespace {

// Copies text with its terminating zero; false when it does not fit.
bool CopyOut(const std::string& text, char* out, uint32_t size) {
  // size must exceed the length to leave room for the terminator: a 5-character name needs at
  // least 6. A null buffer fails.
  if (!out || text.size() >= size)
    return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

DeviceInfoV4l2::DeviceInfoV4l2(std::vector<V4l2DeviceDescription> devices)
    : devices_(std::move(devices)) {}

uint32_t DeviceInfoV4l2::NumberOfDevices() {
  return static_cast<uint32_t>(devices_.size());
}

int32_t DeviceInfoV4l2::GetDeviceName(uint32_t deviceNumber,
                                      char* deviceNameUTF8,
                                      uint32_t deviceNameLength,
                                      char* deviceUniqueIdUTF8,
                                      uint32_t deviceUniqueIdUTF8Length,
                                      char* productUniqueIdUTF8,
                                      uint32_t productUniqueIdUTF8Length) {
  if (deviceNumber >= devices_.size())
    return -1;
  const V4l2DeviceDescription& device = devices_[deviceNumber];
  // When the id does not fit, the name has already been written though -1 is returned.
  if (!CopyOut(device.name, deviceNameUTF8, deviceNameLength) ||
      !CopyOut(device.unique_id, deviceUniqueIdUTF8, deviceUniqueIdUTF8Length))
    return -1;
  // The product id is always reported empty; a null or zero-sized buffer is left untouched.
  if (productUniqueIdUTF8 && productUniqueIdUTF8Length > 0)
    productUniqueIdUTF8[0] = '\0';
  return 0;
}

// Compares string contents; the first device with that id is returned, and a null id matches
// nothing.
const V4l2DeviceDescription* DeviceInfoV4l2::Find(const char* unique_id) const {
  if (!unique_id)
    return nullptr;
  for (const V4l2DeviceDescription& device : devices_) {
    if (device.unique_id == unique_id)
      return &device;
  }
  return nullptr;
}

int32_t DeviceInfoV4l2::NumberOfCapabilities(const char* deviceUniqueIdUTF8) {
  const V4l2DeviceDescription* device = Find(deviceUniqueIdUTF8);
  return device ? static_cast<int32_t>(device->capabilities.size()) : -1;
}

int32_t DeviceInfoV4l2::GetCapability(const char* deviceUniqueIdUTF8,
                                      uint32_t deviceCapabilityNumber,
                                      VideoCaptureCapability& capability) {
  const V4l2DeviceDescription* device = Find(deviceUniqueIdUTF8);
  if (!device || deviceCapabilityNumber >= device->capabilities.size())
    return -1;
  capability = device->capabilities[deviceCapabilityNumber];
  return 0;
}

int32_t DeviceInfoV4l2::GetBestMatchedCapability(
    const char* deviceUniqueIdUTF8,
    const VideoCaptureCapability& requested,
    VideoCaptureCapability& resulting) {
  const V4l2DeviceDescription* device = Find(deviceUniqueIdUTF8);
  if (!device)
    return -1;
  // resulting is written only on a match; on -1 the caller's value stays as it was.
  const int32_t best = BestMatchedCapability(device->capabilities, requested);
  if (best >= 0)
    resulting = device->capabilities[static_cast<size_t>(best)];
  return best;
}

}  // namespace webrtc::internal
