#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace webrtc {

// The few kernel calls the video capture devices are reached through, so that
// another back-end (a fake camera) can stand in for the kernel's.
class V4l2Node {
 public:
  virtual ~V4l2Node() = default;
  // 0, or -1 with errno set, as ioctl(2).
  virtual int Ioctl(unsigned long request, void* argument) = 0;
  // The buffer at that offset, mapped; null on failure.
  virtual void* Map(size_t length, int64_t offset) = 0;
  virtual void Unmap(void* address, size_t length) = 0;
  // Waits up to timeout_ms for a filled buffer: 1 ready, 0 timed out, -1 the
  // device failed or has gone.
  virtual int WaitReadable(int timeout_ms) = 0;
};

class V4l2Backend {
 public:
  virtual ~V4l2Backend() = default;
  // The device nodes that exist, in order.
  virtual std::vector<std::string> NodePaths() = 0;
  // Null when the node cannot be opened.
  virtual std::unique_ptr<V4l2Node> Open(const std::string& path) = 0;
};

// The back-end in use: the kernel's, or the one set here (null restores the
// kernel's).
std::shared_ptr<V4l2Backend> CurrentV4l2Backend();
void SetV4l2Backend(std::shared_ptr<V4l2Backend> backend);

}  // namespace webrtc
