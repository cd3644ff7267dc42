/*
 * Builds and queries video frames. The Builder collects an id, a buffer, timestamps, rotation,
 * colour space and an optional update rectangle through chainable setters, and build() hands them
 * all to the full constructor. Size queries go through the shared buffer and read as zero when no
 * buffer is set. UpdateRect::Union merges changed regions into their bounding box, and
 * update_rect() falls back to the whole frame when no rectangle was recorded.
 */
#include "api/video/video_frame.h"

#include <algorithm>

namespace webrtc {

// Grows this rectangle to the bounding box of both rectangles. An empty side adds nothing, so
// merging into an empty rectangle just copies the other one. Example: {0,0,10,10} with {5,5,10,10}
// gives left 0, top 0, right 15 and bottom 15, so the result is {0,0,15,15}.
void VideoFrame::UpdateRect::Union(const UpdateRect& other) {
  if (other.IsEmpty()) return;
  if (IsEmpty()) {
    *this = other;
    return;
  }
  const int left = std::min(offset_x, other.offset_x);
  const int top = std::min(offset_y, other.offset_y);
  const int right = std::max(offset_x + width, other.offset_x + other.width);
  const int bottom = std::max(offset_y + height, other.offset_y + other.height);
  *this = UpdateRect{left, top, right - left, bottom - top};
}

// Any field that was never set keeps the Builder's default member value.
VideoFrame VideoFrame::Builder::build() {
  return VideoFrame(id_, video_frame_buffer_, timestamp_us_, timestamp_rtp_, ntp_time_ms_,
                    rotation_, color_space_, update_rect_);
}

VideoFrame::Builder& VideoFrame::Builder::set_video_frame_buffer(
    const rtc::scoped_refptr<VideoFrameBuffer>& buffer) {
  video_frame_buffer_ = buffer;
  return *this;
}

VideoFrame::Builder& VideoFrame::Builder::set_timestamp_ms(int64_t timestamp_ms) {
  // The time is stored only in microseconds, so milliseconds are scaled here: 5 ms becomes 5000
  // us.
  timestamp_us_ = timestamp_ms * 1000;
  return *this;
}

VideoFrame::Builder& VideoFrame::Builder::set_timestamp_us(int64_t timestamp_us) {
  timestamp_us_ = timestamp_us;
  return *this;
}

VideoFrame::Builder& VideoFrame::Builder::set_timestamp_rtp(uint32_t timestamp_rtp) {
  timestamp_rtp_ = timestamp_rtp;
  return *this;
}

VideoFrame::Builder& VideoFrame::Builder::set_ntp_time_ms(int64_t ntp_time_ms) {
  ntp_time_ms_ = ntp_time_ms;
  return *this;
}

VideoFrame::Builder& VideoFrame::Builder::set_rotation(VideoRotation rotation) {
  rotation_ = rotation;
  return *this;
}

VideoFrame::Builder& VideoFrame::Builder::set_color_space(
    const std::optional<ColorSpace>& color_space) {
  color_space_ = color_space;
  return *this;
}

// A null pointer clears the colour space; otherwise the pointed-to value is copied into the
// optional.
VideoFrame::Builder& VideoFrame::Builder::set_color_space(const ColorSpace* color_space) {
  color_space_ = color_space ? std::make_optional(*color_space) : std::nullopt;
  return *this;
}

VideoFrame::Builder& VideoFrame::Builder::set_id(uint16_t id) {
  id_ = id;
  return *this;
}

VideoFrame::Builder& VideoFrame::Builder::set_update_rect(
    const std::optional<UpdateRect>& update_rect) {
  update_rect_ = update_rect;
  return *this;
}

VideoFrame::VideoFrame(const rtc::scoped_refptr<VideoFrameBuffer>& buffer, VideoRotation rotation,
                       int64_t timestamp_us)
    : video_frame_buffer_(buffer), timestamp_us_(timestamp_us), rotation_(rotation) {}

VideoFrame::VideoFrame(uint16_t id, const rtc::scoped_refptr<VideoFrameBuffer>& buffer,
                       int64_t timestamp_us, uint32_t timestamp_rtp, int64_t ntp_time_ms,
                       VideoRotation rotation, const std::optional<ColorSpace>& color_space,
                       const std::optional<UpdateRect>& update_rect)
    : id_(id),
      video_frame_buffer_(buffer),
      timestamp_rtp_(timestamp_rtp),
      ntp_time_ms_(ntp_time_ms),
      timestamp_us_(timestamp_us),
      rotation_(rotation),
      color_space_(color_space),
      update_rect_(update_rect) {}

// Returns zero rather than dereferencing when the frame has no buffer; height() follows the same
// rule.
int VideoFrame::width() const {
  return video_frame_buffer_ ? video_frame_buffer_->width() : 0;
}

int VideoFrame::height() const {
  return video_frame_buffer_ ? video_frame_buffer_->height() : 0;
}

// Pixel count in unsigned arithmetic: 1280x720 gives 921600, and a frame without a buffer gives
// zero.
uint32_t VideoFrame::size() const {
  return static_cast<uint32_t>(width()) * static_cast<uint32_t>(height());
}

void VideoFrame::set_video_frame_buffer(const rtc::scoped_refptr<VideoFrameBuffer>& buffer) {
  video_frame_buffer_ = buffer;
}

// Only native-type buffers count as textures, and a missing buffer is not one.
bool VideoFrame::is_texture() const {
  return video_frame_buffer_ && video_frame_buffer_->type() == VideoFrameBuffer::Type::kNative;
}

// Without a recorded rectangle the whole frame counts as updated, for example {0,0,640,480} for a
// 640x480 buffer.
VideoFrame::UpdateRect VideoFrame::update_rect() const {
  return update_rect_.value_or(UpdateRect{0, 0, width(), height()});
}

}  // namespace webrtc
