/*
 * Gives capture code its access to V4L2 devices through a process-wide, replaceable backend.
 * KernelNode wraps one open descriptor with ioctl, mmap and poll, and KernelBackend finds and
 * opens the /dev/videoN nodes. CurrentV4l2Backend builds the default backend on first use under a
 * mutex, and SetV4l2Backend swaps it. Callers keep the shared_ptr they got, so a swap only affects
 * later lookups.
 */
#include "modules/video_capture/v4l2_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "system_wrappers/field_trial.h"
#include "modules/video_capture/fake_v4l2_backend.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace {

constexpr int kMaxDeviceNodes = 64;

class KernelNode final : public V4l2Node {
 public:
  explicit KernelNode(int fd) : fd_(fd) {}
  // The node owns its descriptor and closes it when destroyed.
  ~KernelNode() override { ::close(fd_); }

  // Retries while a signal interrupts the call, so callers see -1 only for other failures, with
  // errno left as the ioctl set it.
  int Ioctl(unsigned long request, void* argument) override {
    int result;
    do {
      result = ::ioctl(fd_, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
  }
  void* Map(size_t length, int64_t offset) override {
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED,
                           fd_, static_cast<off_t>(offset));
    // Gives nullptr rather than MAP_FAILED, so callers test the pointer.
    return address == MAP_FAILED ? nullptr : address;
  }
  void Unmap(void* address, size_t length) override {
    ::munmap(address, length);
  }
  // Returns 1 when a frame can be read and 0 on timeout or a signal. Returns -1 when poll fails or
  // the device reports an error, a hangup or an invalid descriptor.
  int WaitReadable(int timeout_ms) override {
    pollfd descriptor{fd_, POLLIN, 0};
    const int result = ::poll(&descriptor, 1, timeout_ms);
    if (result < 0)
      return errno == EINTR ? 0 : -1;
    if (result == 0)
      return 0;
    if (descriptor.revents & (POLLERR | POLLHUP | POLLNVAL))
      return -1;
    return 1;
  }

 private:
  const int fd_;
};

class KernelBackend final : public V4l2Backend {
 public:
  std::vector<std::string> NodePaths() override {
    std::vector<std::string> paths;
    // Probes /dev/video0 through /dev/video63; a missing node is skipped, so gaps in the numbering
    // do not end the search.
    for (int n = 0; n < kMaxDeviceNodes; ++n) {
      std::string path = "/dev/video" + std::to_string(n);
      if (::access(path.c_str(), F_OK) == 0)
        paths.push_back(std::move(path));
    }
    return paths;
  }
  std::unique_ptr<V4l2Node> Open(const std::string& path) override {
    // Opened non-blocking, so a dequeue with no ready buffer fails with EAGAIN instead of waiting.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      return nullptr;
    return std::make_unique<KernelNode>(fd);
  }
};

std::mutex& BackendMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<V4l2Backend>& BackendSlot() {
  static std::shared_ptr<V4l2Backend> backend;
  return backend;
}

// "WebRTC-Engine-FakeVideoDevices/<cameras>/" replaces the kernel's devices
// with cameras in memory (see ParseFakeCameras), for trying the server
// without a camera.
std::shared_ptr<V4l2Backend> DefaultBackend() {
  const std::string trial =
      field_trial::FindFullName("WebRTC-Engine-FakeVideoDevices");
  if (!trial.empty()) {
    std::vector<FakeV4l2Backend::Camera> cameras = ParseFakeCameras(trial);
    if (!cameras.empty())
      return std::make_shared<FakeV4l2Backend>(std::move(cameras));
    RTC_LOG(LS_WARNING) << "No fake video device in: " << trial;
  }
  return std::make_shared<KernelBackend>();
}

}  // namespace

std::shared_ptr<V4l2Backend> CurrentV4l2Backend() {
  std::lock_guard<std::mutex> lock(BackendMutex());
  std::shared_ptr<V4l2Backend>& backend = BackendSlot();
  // Built once on first use; passing null to SetV4l2Backend makes the next call build the default
  // again.
  if (!backend)
    backend = DefaultBackend();
  return backend;
}

void SetV4l2Backend(std::shared_ptr<V4l2Backend> backend) {
  std::lock_guard<std::mutex> lock(BackendMutex());
  BackendSlot() = std::move(backend);
}

}  // namespace webrtc
