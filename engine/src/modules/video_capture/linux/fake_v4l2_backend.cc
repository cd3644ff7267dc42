/*
 * Emulates V4L2 camera nodes in memory for tests: the backend hands out a FakeNode for each path
 * /dev/videoN, answering the capture ioctls, buffer mapping and readiness waits a capture loop
 * uses. Backend and nodes share one State through a shared_ptr, holding the cameras, a vanished
 * flag per camera, and counters of open nodes and delivered frames. A test can thus make a camera
 * disappear while a node is open and watch the effect. Frames are paced to the chosen mode's rate
 * from STREAMON on, and ParseFakeCameras builds the camera list from text.
 */
#include "modules/video_capture/fake_v4l2_backend.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <sstream>
#include <thread>

#include "modules/video_capture/linux/v4l2_pixel_formats.h"

namespace webrtc {
namespace {

// Buffer i is advertised at mmap offset i × 1 MiB and Map divides the offset back; e.g. buffer 3
// is at offset 3145728.
constexpr int64_t kBufferOffsetStep = int64_t{1} << 20;
// A request for more buffers is cut to this, and the granted count is written back.
constexpr uint32_t kMaxBuffers = 8;

using Clock = std::chrono::steady_clock;

// snprintf truncates to size - 1 bytes and always terminates the field.
void CopyText(const std::string& text, uint8_t* out, size_t size) {
  std::snprintf(reinterpret_cast<char*>(out), size, "%s", text.c_str());
}

}  // namespace

// Outlives whichever of the backend and its nodes goes last, since each holds the shared_ptr.
struct FakeV4l2Backend::State {
  std::vector<Camera> cameras;
  // One flag per camera, same index as cameras; made at its final size because atomics cannot be
  // copied or moved into a growing vector.
  std::vector<std::atomic<bool>> vanished;
  std::atomic<int> open_nodes{0};
  std::atomic<int64_t> frames{0};

  explicit State(std::vector<Camera> list)
      : cameras(std::move(list)), vanished(cameras.size()) {}
};

namespace {

// One open node of a fake camera: the ioctls that capture uses, over buffers
// in memory.
class FakeNode final : public V4l2Node {
 public:
  // camera_ refers into state_->cameras, which nothing changes after construction. Each node
  // counts itself in open_nodes until destroyed, so OpenNodes reports how many exist.
  FakeNode(std::shared_ptr<FakeV4l2Backend::State> state, size_t index)
      : state_(std::move(state)),
        index_(index),
        camera_(state_->cameras[index]) {
    state_->open_nodes.fetch_add(1);
  }
  ~FakeNode() override { state_->open_nodes.fetch_sub(1); }

  // Once the camera has vanished every ioctl fails with ENODEV, as on a removed device. S_PARM is
  // accepted and ignored, so the rate stays the mode's own; unknown requests give ENOTTY.
  int Ioctl(unsigned long request, void* argument) override {
    if (Gone())
      return Fail(ENODEV);
    switch (request) {
      case VIDIOC_QUERYCAP:
        return QueryCap(static_cast<v4l2_capability*>(argument));
      case VIDIOC_ENUM_FMT:
        return EnumFormat(static_cast<v4l2_fmtdesc*>(argument));
      case VIDIOC_ENUM_FRAMESIZES:
        return EnumSize(static_cast<v4l2_frmsizeenum*>(argument));
      case VIDIOC_ENUM_FRAMEINTERVALS:
        return EnumInterval(static_cast<v4l2_frmivalenum*>(argument));
      case VIDIOC_S_FMT:
        return SetFormat(static_cast<v4l2_format*>(argument));
      case VIDIOC_S_PARM:
        return 0;
      case VIDIOC_REQBUFS:
        return RequestBuffers(static_cast<v4l2_requestbuffers*>(argument));
      case VIDIOC_QUERYBUF:
        return QueryBuffer(static_cast<v4l2_buffer*>(argument));
      case VIDIOC_QBUF:
        return Queue(static_cast<v4l2_buffer*>(argument));
      case VIDIOC_DQBUF:
        return Dequeue(static_cast<v4l2_buffer*>(argument));
      case VIDIOC_STREAMON:
        // The first frame is due at once.
        streaming_ = true;
        next_frame_ = Clock::now();
        return 0;
      case VIDIOC_STREAMOFF:
        streaming_ = false;
        // Queued buffers are forgotten; the caller must queue them again after the next STREAMON.
        queued_.clear();
        return 0;
      default:
        return Fail(ENOTTY);
    }
  }

  // The offset picks the buffer by kBufferOffsetStep; an out-of-range offset, a length past that
  // buffer or a vanished camera gives null. Pointers stay valid until the next REQBUFS or the
  // node's destruction.
  void* Map(size_t length, int64_t offset) override {
    const int64_t index = offset / kBufferOffsetStep;
    if (Gone() || index < 0 || static_cast<size_t>(index) >= buffers_.size() ||
        length > buffers_[static_cast<size_t>(index)].size())
      return nullptr;
    return buffers_[static_cast<size_t>(index)].data();
  }
  void Unmap(void*, size_t) override {}

  // Returns 1 when a buffer is queued and a frame is due, 0 at the timeout, -1 once vanished. E.g.
  // 20 ms before the next frame with a 100 ms timeout, it naps four times for 5 ms, then returns
  // 1.
  int WaitReadable(int timeout_ms) override {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (Gone())
        return -1;
      const Clock::time_point now = Clock::now();
      const bool filling = streaming_ && !queued_.empty();
      if (filling && now >= next_frame_)
        return 1;
      if (now >= deadline)
        return 0;
      Clock::time_point wake = filling ? std::min(deadline, next_frame_) : deadline;
      // Short naps, so that a vanished camera is noticed at once.
      wake = std::min(wake, now + std::chrono::milliseconds(5));
      std::this_thread::sleep_until(wake);
    }
  }

 private:
  bool Gone() const { return state_->vanished[index_].load(); }
  static int Fail(int error) {
    errno = error;
    return -1;
  }

  // Distinct formats in the order of their first mode; ENUM_FMT indexes this order.
  std::vector<uint32_t> Formats() const {
    std::vector<uint32_t> formats;
    for (const FakeV4l2Backend::Mode& mode : camera_.modes) {
      if (std::find(formats.begin(), formats.end(), mode.pixel_format) ==
          formats.end())
        formats.push_back(mode.pixel_format);
    }
    return formats;
  }
  // Modes of one format in listing order; ENUM_FRAMESIZES indexes this list, so a size listed at
  // two rates is enumerated twice.
  std::vector<FakeV4l2Backend::Mode> ModesOf(uint32_t pixel_format) const {
    std::vector<FakeV4l2Backend::Mode> modes;
    for (const FakeV4l2Backend::Mode& mode : camera_.modes) {
      if (mode.pixel_format == pixel_format)
        modes.push_back(mode);
    }
    return modes;
  }

  // Only capture and streaming are offered; V4L2_CAP_DEVICE_CAPS marks device_caps as filled.
  int QueryCap(v4l2_capability* cap) {
    *cap = {};
    CopyText("fake", cap->driver, sizeof(cap->driver));
    CopyText(camera_.card, cap->card, sizeof(cap->card));
    CopyText(camera_.bus_info, cap->bus_info, sizeof(cap->bus_info));
    cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
    return 0;
  }
  int EnumFormat(v4l2_fmtdesc* desc) {
    const std::vector<uint32_t> formats = Formats();
    if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || desc->index >= formats.size())
      return Fail(EINVAL);
    desc->pixelformat = formats[desc->index];
    return 0;
  }
  int EnumSize(v4l2_frmsizeenum* size) {
    const std::vector<FakeV4l2Backend::Mode> modes = ModesOf(size->pixel_format);
    if (size->index >= modes.size())
      return Fail(EINVAL);
    size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
    size->discrete.width = static_cast<uint32_t>(modes[size->index].width);
    size->discrete.height = static_cast<uint32_t>(modes[size->index].height);
    return 0;
  }
  // Each size has one interval, 1/fps, at index 0 only; among modes of equal format and size the
  // first listed gives it.
  int EnumInterval(v4l2_frmivalenum* interval) {
    for (const FakeV4l2Backend::Mode& mode : ModesOf(interval->pixel_format)) {
      if (mode.width == static_cast<int>(interval->width) &&
          mode.height == static_cast<int>(interval->height) &&
          interval->index == 0) {
        interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        interval->discrete.numerator = 1;
        interval->discrete.denominator = static_cast<uint32_t>(mode.fps);
        return 0;
      }
    }
    return Fail(EINVAL);
  }
  // As drivers do, an unknown size or format is changed to one offered.
  int SetFormat(v4l2_format* format) {
    // An unoffered format falls back to the camera's first listed format, and an unmatched size to
    // that format's first mode. The chosen mode is written back so the caller sees what it got.
    if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || camera_.modes.empty())
      return Fail(EINVAL);
    v4l2_pix_format& pix = format->fmt.pix;
    std::vector<FakeV4l2Backend::Mode> modes = ModesOf(pix.pixelformat);
    if (modes.empty())
      modes = ModesOf(camera_.modes.front().pixel_format);
    mode_ = modes.front();
    // If a size is listed more than once, the last matching mode wins.
    for (const FakeV4l2Backend::Mode& mode : modes) {
      if (mode.width == static_cast<int>(pix.width) &&
          mode.height == static_cast<int>(pix.height))
        mode_ = mode;
    }
    pix.pixelformat = mode_.pixel_format;
    pix.width = static_cast<uint32_t>(mode_.width);
    pix.height = static_cast<uint32_t>(mode_.height);
    pix.field = V4L2_FIELD_NONE;
    pix.bytesperline = static_cast<uint32_t>(
        internal::V4l2BytesPerLine(mode_.pixel_format, mode_.width));
    pix.sizeimage = static_cast<uint32_t>(FrameSize());
    return 0;
  }
  // Compressed frames are sized by the sample, at least 1 byte; raw ones by the format's geometry.
  // Buffers take this size at REQBUFS, so S_FMT has to come first.
  size_t FrameSize() const {
    if (internal::V4l2IsCompressed(mode_.pixel_format))
      return std::max<size_t>(camera_.compressed_sample.size(), 1);
    return internal::V4l2FrameSize(mode_.pixel_format, mode_.width,
                                   mode_.height);
  }
  // Only MMAP is supported. Every request discards the old buffers and queue, so earlier mappings
  // become invalid; a count of 0 leaves none.
  int RequestBuffers(v4l2_requestbuffers* request) {
    if (request->memory != V4L2_MEMORY_MMAP)
      return Fail(EINVAL);
    queued_.clear();
    buffers_.assign(std::min(request->count, kMaxBuffers),
                    std::vector<uint8_t>(FrameSize()));
    request->count = static_cast<uint32_t>(buffers_.size());
    return 0;
  }
  // m.offset is the value Map expects back for this buffer.
  int QueryBuffer(v4l2_buffer* buffer) {
    if (buffer->index >= buffers_.size())
      return Fail(EINVAL);
    buffer->length = static_cast<uint32_t>(buffers_[buffer->index].size());
    buffer->m.offset =
        static_cast<uint32_t>(buffer->index * kBufferOffsetStep);
    return 0;
  }
  // Queuing the same index twice puts it in the queue twice.
  int Queue(v4l2_buffer* buffer) {
    if (buffer->index >= buffers_.size())
      return Fail(EINVAL);
    queued_.push_back(buffer->index);
    return 0;
  }
  // EAGAIN when not streaming, nothing is queued, or the next frame is not yet due, as a
  // non-blocking node answers. Buffers return in queue order; at 30 fps the next frame moves
  // 1000000 / 30 = 33333 µs on. A consumer that fell behind restarts the schedule at now instead
  // of getting a burst of frames.
  int Dequeue(v4l2_buffer* buffer) {
    if (!streaming_ || queued_.empty() || Clock::now() < next_frame_)
      return Fail(EAGAIN);
    const uint32_t index = queued_.front();
    queued_.pop_front();
    std::vector<uint8_t>& data = buffers_[index];
    buffer->index = index;
    buffer->bytesused = static_cast<uint32_t>(Paint(data));
    next_frame_ += std::chrono::microseconds(1000000 / std::max(mode_.fps, 1));
    if (next_frame_ < Clock::now())
      next_frame_ = Clock::now();
    state_->frames.fetch_add(1);
    return 0;
  }
  // A pattern that moves from frame to frame; compressed formats get the
  // sample.
  size_t Paint(std::vector<uint8_t>& data) {
    // Raw bytes are (i / 7 + 3 × frame) mod 256, so the pattern shifts by 3 each frame; e.g. byte
    // 14 of frame 2 is 2 + 6 = 8.
    ++frame_number_;
    if (internal::V4l2IsCompressed(mode_.pixel_format)) {
      std::copy(camera_.compressed_sample.begin(),
                camera_.compressed_sample.end(), data.begin());
      return camera_.compressed_sample.size();
    }
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<uint8_t>((i / 7 + frame_number_ * 3) & 0xff);
    return data.size();
  }

  const std::shared_ptr<FakeV4l2Backend::State> state_;
  const size_t index_;
  const FakeV4l2Backend::Camera& camera_;
  FakeV4l2Backend::Mode mode_{};
  std::vector<std::vector<uint8_t>> buffers_;
  std::deque<uint32_t> queued_;
  bool streaming_ = false;
  // When the next frame is due; set at STREAMON, advanced by Dequeue.
  Clock::time_point next_frame_;
  int64_t frame_number_ = 0;
};

}  // namespace

FakeV4l2Backend::FakeV4l2Backend(std::vector<Camera> cameras)
    : state_(std::make_shared<State>(std::move(cameras))) {}

FakeV4l2Backend::~FakeV4l2Backend() = default;

// Paths follow camera positions and still include vanished cameras.
std::vector<std::string> FakeV4l2Backend::NodePaths() {
  std::vector<std::string> paths;
  for (size_t i = 0; i < state_->cameras.size(); ++i)
    paths.push_back("/dev/video" + std::to_string(i));
  return paths;
}

// Each successful open makes a separate node with its own mode and buffers; an unknown path or
// vanished camera sets ENODEV and gives null, like a failed open.
std::unique_ptr<V4l2Node> FakeV4l2Backend::Open(const std::string& path) {
  for (size_t i = 0; i < state_->cameras.size(); ++i) {
    if (path == "/dev/video" + std::to_string(i) && !state_->vanished[i].load())
      return std::make_unique<FakeNode>(state_, i);
  }
  errno = ENODEV;
  return nullptr;
}

// An out-of-range index is ignored. Vanishing cannot be undone: open nodes fail from their next
// call and Open refuses the path.
void FakeV4l2Backend::Vanish(size_t index) {
  if (index < state_->vanished.size())
    state_->vanished[index].store(true);
}

int FakeV4l2Backend::OpenNodes() const {
  return state_->open_nodes.load();
}

int64_t FakeV4l2Backend::FramesDelivered() const {
  return state_->frames.load();
}

// Cameras are separated by ';' and modes by ','; a text such as
// "YUYV:640x480@30,YUYV:1280x720@15;NV12:320x240@30" splits into two camera texts of two and one
// mode.
std::vector<FakeV4l2Backend::Camera> ParseFakeCameras(const std::string& text) {
  std::vector<FakeV4l2Backend::Camera> cameras;
  std::istringstream camera_texts(text);
  std::string camera_text;
  while (std::getline(camera_texts, camera_text, ';')) {
    FakeV4l2Backend::Camera camera;
    // Numbered by the cameras kept so far, so a dropped camera text leaves no gap and the number
    // matches the /dev/videoN path.
    camera.card = "Fake camera " + std::to_string(cameras.size());
    camera.bus_info = "fake:" + std::to_string(cameras.size());
    std::istringstream mode_texts(camera_text);
    std::string mode_text;
    while (std::getline(mode_texts, mode_text, ',')) {
      char fourcc[5] = {};
      int width = 0;
      int height = 0;
      int fps = 0;
      // Skipped unless all four fields scan, the code is exactly four upper-case letters or
      // digits, each side is 1 to 4096 and the rate 1 to 120. A five-character code fails, since
      // the scan stops after four and the ':' then does not match.
      if (std::sscanf(mode_text.c_str(), "%4[A-Z0-9]:%dx%d@%d", fourcc, &width,
                      &height, &fps) != 4 ||
          std::strlen(fourcc) != 4 || width <= 0 || height <= 0 ||
          width > 4096 || height > 4096 || fps <= 0 || fps > 120)
        continue;
      const uint32_t code = v4l2_fourcc(fourcc[0], fourcc[1], fourcc[2],
                                        fourcc[3]);
      // Only formats the fake can paint.
      if (internal::V4l2IsCompressed(code) ||
          internal::V4l2VideoType(code) == VideoType::kUnknown)
        continue;
      camera.modes.push_back({code, width, height, fps});
    }
    // A camera text with no valid mode is dropped entirely.
    if (!camera.modes.empty())
      cameras.push_back(std::move(camera));
  }
  return cameras;
}

}  // namespace webrtc
