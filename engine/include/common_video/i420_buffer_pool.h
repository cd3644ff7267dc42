#pragma once

#include <cstddef>
#include <vector>

#include "api/video/i420_buffer.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

// Picture buffers of a producer that makes one frame after another (a decoder,
// a scaler), used again once no frame holds them any more. A 1080p picture is
// about 3 MB: allocated and freed for every frame, often on another thread
// than the one that made it, such blocks fragment the allocator's heaps until
// memory grows with whatever else the process allocates meanwhile (for
// instance with the number of viewers of a stream). Kept here, they stay put.
//
// Thread: CreateBuffer and Release on the producer's thread; the buffers it
// hands out may be released on any thread.
class I420BufferPool {
 public:
  static constexpr size_t kDefaultMaxBuffers = 8;

  explicit I420BufferPool(size_t max_buffers = kDefaultMaxBuffers)
      : max_buffers_(max_buffers) {}
  I420BufferPool(const I420BufferPool&) = delete;
  I420BufferPool& operator=(const I420BufferPool&) = delete;

  // A buffer of that size that nobody else holds, with whatever pixels it had
  // before. When every kept buffer is in use and the pool is full, a buffer
  // of its own (not kept): a busy consumer costs an allocation, never a frame.
  // A new size lets go of the buffers of the old one.
  rtc::scoped_refptr<I420Buffer> CreateBuffer(int width, int height);

  // Lets go of every kept buffer (frames still holding one keep it alive).
  void Release() { buffers_.clear(); }

  size_t kept_buffers() const { return buffers_.size(); }

 private:
  using PooledBuffer = rtc::RefCountedObject<I420Buffer>;

  const size_t max_buffers_;
  std::vector<rtc::scoped_refptr<PooledBuffer>> buffers_;
};

}  // namespace webrtc
