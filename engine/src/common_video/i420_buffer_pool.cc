#include "common_video/i420_buffer_pool.h"

#include <algorithm>

namespace webrtc {

rtc::scoped_refptr<I420Buffer> I420BufferPool::CreateBuffer(int width,
                                                            int height) {
  std::erase_if(buffers_, [width, height](const auto& buffer) {
    return buffer->width() != width || buffer->height() != height;
  });
  // Only the pool holds a free buffer; the acquire in HasOneRef orders our
  // writes after the last reader's.
  const auto free =
      std::find_if(buffers_.begin(), buffers_.end(),
                   [](const auto& buffer) { return buffer->HasOneRef(); });
  if (free != buffers_.end())
    return *free;
  if (buffers_.size() >= max_buffers_)
    return I420Buffer::Create(width, height);
  const int chroma_stride = (width + 1) / 2;
  buffers_.push_back(rtc::scoped_refptr<PooledBuffer>(
      new PooledBuffer(width, height, width, chroma_stride, chroma_stride)));
  return buffers_.back();
}

}  // namespace webrtc
