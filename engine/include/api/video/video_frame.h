/*
 * Describes one picture and its timing: a shared, reference-counted pixel buffer plus value fields
 * for the render time in microseconds, RTP timestamp, NTP time, rotation, colour space, id and an
 * optional update rectangle. Builder collects these fields and build() produces the frame. The
 * public constructor takes only the buffer, rotation and time. Copying a frame copies the fields
 * but shares the buffer, so pixel writes made through one copy show in all of them.
 */
#pragma once

#include <cstdint>
#include <optional>

#include "api/video/color_space.h"
#include "api/video/video_frame_buffer.h"
#include "api/video/video_rotation.h"

namespace webrtc {

// A picture and its timing. Copies share the buffer (reference counted); everything else is
// plain value state.
class VideoFrame {
 public:
  // The part of the picture that changed since the previous frame.
  struct UpdateRect {
    int offset_x = 0;
    int offset_y = 0;
    int width = 0;
    int height = 0;

    // Also resets the offsets, so an empty update is always the all-zero rectangle.
    void MakeEmptyUpdate() { *this = UpdateRect{}; }
    // An update counts as empty only when both width and height are zero; the offsets are ignored.
    bool IsEmpty() const { return width == 0 && height == 0; }
    // Smallest rectangle that holds both.
    void Union(const UpdateRect& other);
    bool operator==(const UpdateRect&) const = default;
  };

  // Unset fields are 0: RTP timestamp, NTP time, capture time, id, rotation.
  class Builder {
   public:
    Builder() = default;
    VideoFrame build();

    Builder& set_video_frame_buffer(const rtc::scoped_refptr<VideoFrameBuffer>& buffer);
    Builder& set_timestamp_ms(int64_t timestamp_ms);
    Builder& set_timestamp_us(int64_t timestamp_us);
    Builder& set_timestamp_rtp(uint32_t timestamp_rtp);
    // Forwards to set_timestamp_rtp, so both names write the same field.
    Builder& set_rtp_timestamp(uint32_t rtp_timestamp) { return set_timestamp_rtp(rtp_timestamp); }
    Builder& set_ntp_time_ms(int64_t ntp_time_ms);
    Builder& set_rotation(VideoRotation rotation);
    Builder& set_color_space(const std::optional<ColorSpace>& color_space);
    Builder& set_color_space(const ColorSpace* color_space);
    // Keeps the low 16 bits.
    Builder& set_id(uint16_t id);
    Builder& set_update_rect(const std::optional<UpdateRect>& update_rect);

   private:
    rtc::scoped_refptr<VideoFrameBuffer> video_frame_buffer_;
    int64_t timestamp_us_ = 0;
    uint32_t timestamp_rtp_ = 0;
    int64_t ntp_time_ms_ = 0;
    VideoRotation rotation_ = kVideoRotation_0;
    std::optional<ColorSpace> color_space_;
    uint16_t id_ = 0;
    std::optional<UpdateRect> update_rect_;
  };

  // Equal to the default id_, so a frame whose id was never set reads as kNotSetId.
  static constexpr uint16_t kNotSetId = 0;

  VideoFrame(const rtc::scoped_refptr<VideoFrameBuffer>& buffer, VideoRotation rotation,
             int64_t timestamp_us);
  VideoFrame(const VideoFrame&) = default;
  VideoFrame(VideoFrame&&) = default;
  VideoFrame& operator=(const VideoFrame&) = default;
  VideoFrame& operator=(VideoFrame&&) = default;
  ~VideoFrame() = default;

  int width() const;
  int height() const;
  // width() * height().
  uint32_t size() const;

  uint16_t id() const { return id_; }
  void set_id(uint16_t id) { id_ = id; }

  // Microseconds; render_time_ms() truncates this value, so for example 1999 us gives 1 ms.
  int64_t timestamp_us() const { return timestamp_us_; }
  void set_timestamp_us(int64_t timestamp_us) { timestamp_us_ = timestamp_us; }

  // The 90 kHz RTP timestamp.
  uint32_t timestamp() const { return timestamp_rtp_; }
  uint32_t rtp_timestamp() const { return timestamp_rtp_; }
  // set_timestamp and set_rtp_timestamp write the same field, so the last call wins.
  void set_timestamp(uint32_t timestamp) { timestamp_rtp_ = timestamp; }
  void set_rtp_timestamp(uint32_t timestamp) { timestamp_rtp_ = timestamp; }

  int64_t ntp_time_ms() const { return ntp_time_ms_; }
  void set_ntp_time_ms(int64_t ntp_time_ms) { ntp_time_ms_ = ntp_time_ms; }

  VideoRotation rotation() const { return rotation_; }
  void set_rotation(VideoRotation rotation) { rotation_ = rotation; }

  const std::optional<ColorSpace>& color_space() const { return color_space_; }
  void set_color_space(const std::optional<ColorSpace>& color_space) { color_space_ = color_space; }

  // timestamp_us() / 1000.
  int64_t render_time_ms() const { return timestamp_us_ / 1000; }

  // Returns a new reference to the same buffer, so holding it keeps the pixels alive after the
  // frame is gone.
  rtc::scoped_refptr<VideoFrameBuffer> video_frame_buffer() const { return video_frame_buffer_; }
  void set_video_frame_buffer(const rtc::scoped_refptr<VideoFrameBuffer>& buffer);

  bool is_texture() const;

  bool has_update_rect() const { return update_rect_.has_value(); }
  // The whole picture when no update rectangle was set.
  UpdateRect update_rect() const;
  void set_update_rect(const UpdateRect& update_rect) { update_rect_ = update_rect; }
  // After this call has_update_rect() is false and update_rect() reports the whole picture again.
  void clear_update_rect() { update_rect_.reset(); }

 private:
  // Takes every field at once; Builder::build can reach it because a nested class may use its
  // enclosing class's private members.
  VideoFrame(uint16_t id, const rtc::scoped_refptr<VideoFrameBuffer>& buffer, int64_t timestamp_us,
             uint32_t timestamp_rtp, int64_t ntp_time_ms, VideoRotation rotation,
             const std::optional<ColorSpace>& color_space,
             const std::optional<UpdateRect>& update_rect);

  uint16_t id_ = 0;
  rtc::scoped_refptr<VideoFrameBuffer> video_frame_buffer_;
  uint32_t timestamp_rtp_ = 0;
  int64_t ntp_time_ms_ = 0;
  int64_t timestamp_us_ = 0;
  VideoRotation rotation_ = kVideoRotation_0;
  std::optional<ColorSpace> color_space_;
  std::optional<UpdateRect> update_rect_;
};

}  // namespace webrtc
