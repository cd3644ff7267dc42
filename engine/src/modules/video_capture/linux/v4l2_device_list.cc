/*
 * Builds the list of streaming capture devices and what each can deliver by probing V4L2 nodes.
 * ListV4l2Devices opens each node the backend names and keeps those that capture and stream. For
 * each kept node, Capabilities walks its formats, then the sizes of each format through Sizes,
 * then the best frame rate of each size through MaxFps. Each enumeration stops at the first
 * failing index or after kMaxEnumerated entries.
 */
#include "modules/video_capture/linux/v4l2_device_list.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "modules/video_capture/linux/v4l2_pixel_formats.h"

namespace webrtc::internal {
namespace {

constexpr int kDefaultFps = 30;
constexpr uint32_t kMaxEnumerated = 256;
// Sizes tried on devices that take any size within a range.
constexpr std::pair<uint32_t, uint32_t> kCommonSizes[] = {
    {160, 120}, {320, 240}, {640, 480}, {1280, 720}, {1920, 1080}};

// The driver's fixed-size text fields need not end in a zero byte, so the length is bounded by the
// field size.
std::string Text(const uint8_t* bytes, size_t size) {
  const char* text = reinterpret_cast<const char*>(bytes);
  return std::string(text, strnlen(text, size));
}

// Finds the highest whole frame rate for one format and size from the driver's frame intervals, or
// 30 when none can be read. For example, an interval of 1001/30000 s gives 30000 / 1001 = 29 after
// integer division.
int MaxFps(V4l2Node& node, uint32_t pixel_format, uint32_t width,
           uint32_t height) {
  int best = 0;
  for (uint32_t index = 0; index < kMaxEnumerated; ++index) {
    v4l2_frmivalenum interval{};
    interval.index = index;
    interval.pixel_format = pixel_format;
    interval.width = width;
    interval.height = height;
    if (node.Ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0)
      break;
    // Stepwise ranges start at their shortest interval.
    const v4l2_fract& fraction = interval.type == V4L2_FRMIVAL_TYPE_DISCRETE
                                     ? interval.discrete
                                     : interval.stepwise.min;
    // A zero numerator would divide by zero, so such an entry adds nothing.
    if (fraction.numerator > 0)
      best = std::max(best, static_cast<int>(fraction.denominator /
                                             fraction.numerator));
    // A stepwise or continuous range is reported in the first entry only.
    if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE)
      break;
  }
  return best > 0 ? best : kDefaultFps;
}

std::vector<std::pair<uint32_t, uint32_t>> Sizes(V4l2Node& node,
                                                 uint32_t pixel_format) {
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  for (uint32_t index = 0; index < kMaxEnumerated; ++index) {
    v4l2_frmsizeenum size{};
    size.index = index;
    size.pixel_format = pixel_format;
    if (node.Ioctl(VIDIOC_ENUM_FRAMESIZES, &size) != 0)
      break;
    // Discrete sizes come one per index, in the driver's order.
    if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      sizes.emplace_back(size.discrete.width, size.discrete.height);
      continue;
    }
    const v4l2_frmsize_stepwise& range = size.stepwise;
    // For a range of 320x240 to 1280x720, the common sizes 320x240, 640x480 and 1280x720 are
    // offered.
    for (const auto& [width, height] : kCommonSizes) {
      if (width >= range.min_width && width <= range.max_width &&
          height >= range.min_height && height <= range.max_height)
        sizes.emplace_back(width, height);
    }
    // A range is the only entry, so enumeration ends here.
    break;
  }
  return sizes;
}

std::vector<VideoCaptureCapability> Capabilities(V4l2Node& node) {
  std::vector<VideoCaptureCapability> capabilities;
  for (uint32_t index = 0; index < kMaxEnumerated; ++index) {
    v4l2_fmtdesc format{};
    format.index = index;
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (node.Ioctl(VIDIOC_ENUM_FMT, &format) != 0)
      break;
    const VideoType type = V4l2VideoType(format.pixelformat);
    // Formats the converter cannot turn into I420 are left out.
    if (type == VideoType::kUnknown)
      continue;
    for (const auto& [width, height] : Sizes(node, format.pixelformat)) {
      // Uses the same limits as ConvertV4l2Frame, so no listed size is one it rejects.
      if (width == 0 || height == 0 || width > 16384 || height > 16384)
        continue;
      VideoCaptureCapability capability;
      capability.width = static_cast<int32_t>(width);
      capability.height = static_cast<int32_t>(height);
      capability.maxFPS = MaxFps(node, format.pixelformat, width, height);
      capability.videoType = type;
      capabilities.push_back(capability);
    }
  }
  return capabilities;
}

}  // namespace

std::vector<V4l2DeviceDescription> ListV4l2Devices(V4l2Backend& backend) {
  std::vector<V4l2DeviceDescription> devices;
  for (const std::string& path : backend.NodePaths()) {
    std::unique_ptr<V4l2Node> node = backend.Open(path);
    if (!node)
      continue;
    v4l2_capability capability{};
    if (node->Ioctl(VIDIOC_QUERYCAP, &capability) != 0)
      continue;
    // When the driver sets V4L2_CAP_DEVICE_CAPS, device_caps describes this node, while
    // capabilities covers the whole device.
    const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS)
                              ? capability.device_caps
                              : capability.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
      continue;
    V4l2DeviceDescription device;
    device.path = path;
    device.name = Text(capability.card, sizeof(capability.card));
    device.unique_id = Text(capability.bus_info, sizeof(capability.bus_info));
    // Falls back to the card name when the bus field is empty; two such devices with the same card
    // then share an id.
    if (device.unique_id.empty())
      device.unique_id = device.name;
    device.capabilities = Capabilities(*node);
    // The node is closed when it goes out of scope at the end of each iteration.
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace webrtc::internal
