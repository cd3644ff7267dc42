#pragma once

#include <string>
#include <vector>

#include "modules/video_capture/v4l2_backend.h"
#include "modules/video_capture/video_capture_defines.h"

namespace webrtc::internal {

// One capture device: its node, its name (the card), its unique id (the bus,
// or the card when the driver gives no bus) and what it can deliver.
struct V4l2DeviceDescription {
  std::string path;
  std::string name;
  std::string unique_id;
  std::vector<VideoCaptureCapability> capabilities;
};

// The nodes that capture video by streaming, in node order, with their
// capabilities in the device's order of formats and then of sizes (formats
// that cannot be converted are left out).
std::vector<V4l2DeviceDescription> ListV4l2Devices(V4l2Backend& backend);

}  // namespace webrtc::internal
