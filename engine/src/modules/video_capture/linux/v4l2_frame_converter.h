#pragma once

#include <cstddef>
#include <cstdint>

#include "api/video/i420_buffer.h"
#include "common_video/i420_buffer_pool.h"

namespace webrtc::internal {

// Converts one captured buffer (bytes_used bytes, rows of bytes_per_line for
// the uncompressed formats) to an I420 picture of width x height. Null when
// the buffer is shorter than such a picture, the format is not known, or a
// compressed picture does not decode to that size. The picture comes from the
// pool when one is given.
rtc::scoped_refptr<I420Buffer> ConvertV4l2Frame(const uint8_t* data,
                                                size_t bytes_used,
                                                uint32_t pixel_format,
                                                int width,
                                                int height,
                                                size_t bytes_per_line,
                                                I420BufferPool* pool = nullptr);

}  // namespace webrtc::internal
