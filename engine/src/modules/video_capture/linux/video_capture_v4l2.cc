/*
 * Runs one V4L2 device through memory-mapped streaming. StartCapture opens and configures the node
 * under control_mutex_ and starts a thread running CaptureLoop. That loop waits for a filled
 * buffer, converts and hands it on through Deliver, then gives it back to the driver. StopCapture
 * sets stop_ and joins the thread before CloseStream unmaps the buffers and closes the node, so
 * the capture thread is alone in using node_ and buffers_ while it runs. The sink is read under
 * callback_mutex_ on the capture thread.
 */
#include "modules/video_capture/linux/video_capture_v4l2.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "modules/video_capture/linux/v4l2_frame_converter.h"
#include "modules/video_capture/linux/v4l2_pixel_formats.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace webrtc::internal {
namespace {

// The number of buffers asked of the driver; it may grant another count.
constexpr uint32_t kBufferCount = 4;
// The longest wait for a frame, and so about the longest a stop waits for the loop to notice
// stop_.
constexpr int kWaitMs = 100;

}  // namespace

VideoCaptureModuleV4l2::VideoCaptureModuleV4l2(
    std::shared_ptr<V4l2Backend> backend,
    V4l2DeviceDescription device)
    : backend_(std::move(backend)), device_(std::move(device)) {}

// Joins the capture thread and releases the device before the members are destroyed.
VideoCaptureModuleV4l2::~VideoCaptureModuleV4l2() {
  StopCapture();
}

void VideoCaptureModuleV4l2::RegisterCaptureDataCallback(
    rtc::VideoSinkInterface<VideoFrame>* dataCallback) {
  std::lock_guard<std::mutex> lock(callback_mutex_);
  callback_ = dataCallback;
}

void VideoCaptureModuleV4l2::DeRegisterCaptureDataCallback() {
  std::lock_guard<std::mutex> lock(callback_mutex_);
  callback_ = nullptr;
}

const char* VideoCaptureModuleV4l2::CurrentDeviceName() const {
  // device_ is const, so the pointer stays valid for the module's life.
  return device_.unique_id.c_str();
}

bool VideoCaptureModuleV4l2::CaptureStarted() {
  // Turns false on its own when the capture thread ends after a device failure.
  return started_.load();
}

int32_t VideoCaptureModuleV4l2::CaptureSettings(
    VideoCaptureCapability& settings) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  // After a start, this carries the size and type the driver chose, which need not be the ones
  // asked for.
  settings = settings_;
  return 0;
}

int32_t VideoCaptureModuleV4l2::StartCapture(
    const VideoCaptureCapability& capability) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  if (node_) {
    // A repeat request while running does nothing. If the thread has ended after a failure,
    // started_ is false and the device is reopened.
    if (capability == settings_ && started_.load())
      return 0;
    // Another capability: restart.
    stop_.store(true);
    if (thread_.joinable())
      thread_.join();
    CloseStream();
  }
  // A failed open can leave a node and some mapped buffers behind, which CloseStream releases.
  if (!OpenStream(capability)) {
    CloseStream();
    return -1;
  }
  stop_.store(false);
  // Set before the thread starts, so a failure the thread records is not overwritten.
  started_.store(true);
  thread_ = std::thread([this] { CaptureLoop(); });
  return 0;
}

int32_t VideoCaptureModuleV4l2::StopCapture() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  stop_.store(true);
  if (thread_.joinable())
    thread_.join();
  // Runs only after the join, since the capture thread uses node_ and buffers_.
  CloseStream();
  started_.store(false);
  return 0;
}

bool VideoCaptureModuleV4l2::OpenStream(
    const VideoCaptureCapability& capability) {
  node_ = backend_->Open(device_.path);
  if (!node_) {
    RTC_LOG(LS_WARNING) << "Cannot open video device " << device_.path << ": "
                        << std::strerror(errno);
    return false;
  }
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // Negative sizes become 0 rather than wrapping to huge unsigned values.
  format.fmt.pix.width = static_cast<uint32_t>(std::max(capability.width, 0));
  format.fmt.pix.height = static_cast<uint32_t>(std::max(capability.height, 0));
  format.fmt.pix.pixelformat = V4l2PixelFormat(capability.videoType);
  format.fmt.pix.field = V4L2_FIELD_NONE;
  if (node_->Ioctl(VIDIOC_S_FMT, &format) != 0) {
    RTC_LOG(LS_WARNING) << "Video device " << device_.path
                        << " refuses the format: " << std::strerror(errno);
    return false;
  }
  // The driver may have chosen another size or format.
  pixel_format_ = format.fmt.pix.pixelformat;
  width_ = static_cast<int>(format.fmt.pix.width);
  height_ = static_cast<int>(format.fmt.pix.height);
  // A bytesperline of 0 makes the converter use the packed row size.
  bytes_per_line_ = format.fmt.pix.bytesperline;
  if (V4l2VideoType(pixel_format_) == VideoType::kUnknown || width_ <= 0 ||
      height_ <= 0) {
    RTC_LOG(LS_WARNING) << "Video device " << device_.path
                        << " gives a format that cannot be converted";
    return false;
  }
  if (capability.maxFPS > 0) {
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parameters.parm.capture.timeperframe.numerator = 1;
    parameters.parm.capture.timeperframe.denominator =
        static_cast<uint32_t>(capability.maxFPS);
    node_->Ioctl(VIDIOC_S_PARM, &parameters);  // A device may keep its rate.
  }
  v4l2_requestbuffers request{};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  // The driver may lower the count, so the granted count is used below.
  if (node_->Ioctl(VIDIOC_REQBUFS, &request) != 0 || request.count == 0) {
    RTC_LOG(LS_WARNING) << "Video device " << device_.path
                        << " gives no capture buffers";
    return false;
  }
  for (uint32_t index = 0; index < request.count; ++index) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    if (node_->Ioctl(VIDIOC_QUERYBUF, &buffer) != 0)
      return false;
    void* address = node_->Map(buffer.length, buffer.m.offset);
    if (!address)
      return false;
    // Recorded before queueing, so CloseStream unmaps it even when the queue call fails.
    buffers_.push_back({address, buffer.length});
    if (node_->Ioctl(VIDIOC_QBUF, &buffer) != 0)
      return false;
  }
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (node_->Ioctl(VIDIOC_STREAMON, &type) != 0) {
    RTC_LOG(LS_WARNING) << "Video device " << device_.path
                        << " does not stream: " << std::strerror(errno);
    return false;
  }
  // The requested frame rate is kept even when the driver did not accept it.
  settings_ = capability;
  settings_.width = width_;
  settings_.height = height_;
  settings_.videoType = V4l2VideoType(pixel_format_);
  RTC_LOG(LS_INFO) << "Video device " << device_.path << " (" << device_.name
                   << ") capturing " << width_ << "x" << height_ << " at "
                   << capability.maxFPS << " fps";
  return true;
}

void VideoCaptureModuleV4l2::CloseStream() {
  if (!node_)
    return;
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  node_->Ioctl(VIDIOC_STREAMOFF, &type);
  for (const MappedBuffer& buffer : buffers_)
    node_->Unmap(buffer.address, buffer.length);
  buffers_.clear();
  // The count is 0 here, which asks the driver to free its buffers once they are unmapped.
  v4l2_requestbuffers release{};
  release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  release.memory = V4L2_MEMORY_MMAP;
  node_->Ioctl(VIDIOC_REQBUFS, &release);
  // Destroying the node closes its descriptor.
  node_.reset();
  RTC_LOG(LS_INFO) << "Video device " << device_.path << " released";
}

void VideoCaptureModuleV4l2::CaptureLoop() {
  while (!stop_.load()) {
    if (!CaptureOne()) {
      RTC_LOG(LS_ERROR) << "Video device " << device_.path << " ("
                        << device_.name << ") failed: capture ended";
      // The node stays open until StopCapture, another StartCapture or destruction.
      started_.store(false);
      return;
    }
  }
}

bool VideoCaptureModuleV4l2::CaptureOne() {
  const int ready = node_->WaitReadable(kWaitMs);
  if (ready < 0)
    return false;
  // A timeout returns to the loop so that stop_ is checked again.
  if (ready == 0)
    return true;
  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  // The node is non-blocking, so EAGAIN just means no buffer was ready after all.
  if (node_->Ioctl(VIDIOC_DQBUF, &buffer) != 0)
    return errno == EAGAIN || errno == EINTR;
  // A buffer flagged as damaged, or one with an unknown index, is not delivered but is still
  // queued again.
  if (buffer.index < buffers_.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
    const MappedBuffer& mapped = buffers_[buffer.index];
    // bytesused is clamped to the mapped length, so conversion reads no further than the mapping.
    Deliver(static_cast<const uint8_t*>(mapped.address),
            std::min<size_t>(buffer.bytesused, mapped.length));
  }
  // A buffer that cannot be queued again ends capture.
  return node_->Ioctl(VIDIOC_QBUF, &buffer) == 0;
}

void VideoCaptureModuleV4l2::Deliver(const uint8_t* data, size_t bytes_used) {
  rtc::scoped_refptr<I420Buffer> picture =
      ConvertV4l2Frame(data, bytes_used, pixel_format_, width_, height_,
                       bytes_per_line_, &pictures_);
  if (!picture) {
    RTC_LOG(LS_VERBOSE) << "Video device " << device_.path
                        << ": a frame that does not convert was dropped";
    return;
  }
  // Stamped with the time of delivery, not the driver's capture time.
  const VideoFrame frame = VideoFrame::Builder()
                               .set_video_frame_buffer(picture)
                               .set_timestamp_ms(rtc::TimeMillis())
                               .set_rotation(kVideoRotation_0)
                               .build();
  // OnFrame runs with the lock held, so DeRegisterCaptureDataCallback waits for a frame in flight
  // to finish.
  std::lock_guard<std::mutex> lock(callback_mutex_);
  if (callback_)
    callback_->OnFrame(frame);
}

}  // namespace webrtc::internal
