/*
 * Default behaviour for video frame buffers. Generic cropping and scaling converts through
 * ToI420() into a newly allocated I420 buffer, while I420 access and mapping return null unless a
 * subclass overrides them. I420BufferInterface answers those same queries with itself. The file
 * also turns buffer types into printable names.
 */
#include "api/video/video_frame_buffer.h"

#include "api/video/i420_buffer.h"
#include "rtc_base/checks.h"

namespace webrtc {

const I420BufferInterface* VideoFrameBuffer::GetI420() const {
  return nullptr;
}

// Returns null when the buffer cannot be converted to I420. Otherwise the crop window of the I420
// view is scaled into a new buffer of scaled_width by scaled_height.
rtc::scoped_refptr<VideoFrameBuffer> VideoFrameBuffer::CropAndScale(int offset_x, int offset_y,
                                                                    int crop_width,
                                                                    int crop_height,
                                                                    int scaled_width,
                                                                    int scaled_height) {
  const rtc::scoped_refptr<I420BufferInterface> source = ToI420();
  if (!source) return nullptr;
  rtc::scoped_refptr<I420Buffer> result = I420Buffer::Create(scaled_width, scaled_height);
  result->CropAndScaleFrom(*source, offset_x, offset_y, crop_width, crop_height);
  return result;
}

rtc::scoped_refptr<VideoFrameBuffer> VideoFrameBuffer::GetMappedFrameBuffer(
    std::span<const Type> /*types*/) {
  return nullptr;
}

const char* VideoFrameBufferTypeToString(VideoFrameBuffer::Type type) {
  switch (type) {
    case VideoFrameBuffer::Type::kNative:
      return "kNative";
    case VideoFrameBuffer::Type::kI420:
      return "kI420";
    case VideoFrameBuffer::Type::kI420A:
      return "kI420A";
    case VideoFrameBuffer::Type::kI422:
      return "kI422";
    case VideoFrameBuffer::Type::kI444:
      return "kI444";
    case VideoFrameBuffer::Type::kI010:
      return "kI010";
    case VideoFrameBuffer::Type::kI210:
      return "kI210";
    case VideoFrameBuffer::Type::kI410:
      return "kI410";
    case VideoFrameBuffer::Type::kNV12:
      return "kNV12";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

VideoFrameBuffer::Type I420BufferInterface::type() const {
  return Type::kI420;
}

// Chroma planes are halved with rounding up, so an odd width of 641 gives (641+1)/2 = 321 chroma
// columns; ChromaHeight follows the same rule.
int I420BufferInterface::ChromaWidth() const {
  return (width() + 1) / 2;
}

int I420BufferInterface::ChromaHeight() const {
  return (height() + 1) / 2;
}

// The buffer is already I420, so conversion returns a new reference to this same object, with no
// pixel copy.
rtc::scoped_refptr<I420BufferInterface> I420BufferInterface::ToI420() {
  return rtc::scoped_refptr<I420BufferInterface>(this);
}

const I420BufferInterface* I420BufferInterface::GetI420() const {
  return this;
}

}  // namespace webrtc
