#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/video_capture/v4l2_backend.h"

namespace webrtc {

// Cameras that exist only in memory. Each offers formats (a V4L2 pixel format
// code) at sizes and frame rates; frames are a moving test pattern, or, for
// compressed formats, the sample given. A camera can vanish while in use.
class FakeV4l2Backend : public V4l2Backend {
 public:
  struct Mode {
    uint32_t pixel_format;
    int width;
    int height;
    int fps;
  };
  struct Camera {
    std::string card;
    std::string bus_info;
    std::vector<Mode> modes;
    // Frame data for compressed formats (a JPEG picture for MJPEG).
    std::vector<uint8_t> compressed_sample;
  };

  explicit FakeV4l2Backend(std::vector<Camera> cameras);
  ~FakeV4l2Backend() override;

  std::vector<std::string> NodePaths() override;
  std::unique_ptr<V4l2Node> Open(const std::string& path) override;

  // The camera at that index fails from now on, as an unplugged one does.
  void Vanish(size_t index);
  // How many nodes are open now (a released camera is closed).
  int OpenNodes() const;
  // Frames handed out so far.
  int64_t FramesDelivered() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Cameras described by a text such as "YUYV:640x480@30,NV12:320x240@15;MJPG:...":
// one camera per ";"-separated part, modes separated by ",". Empty when the
// text holds no valid mode.
std::vector<FakeV4l2Backend::Camera> ParseFakeCameras(const std::string& text);

}  // namespace webrtc
