#pragma once

#include "EncodedVideoI420Buffer.h"
#include "api/video/video_frame_buffer.h"

// The native frame buffer that carries an EncodedVideoI420Buffer through the media library:
// being native, the scaler and the library pass it on untouched to an encoder that declares
// native support (NullEncoder), which takes the encoded bytes back out through GetI420().
// Immutable; frames that carry it are released on whatever thread drops them last.
class EncodedVideoFrameBuffer : public webrtc::VideoFrameBuffer {
 public:
  explicit EncodedVideoFrameBuffer(const rtc::scoped_refptr<EncodedVideoI420Buffer>& buffer);

  Type type() const override { return Type::kNative; }
  int width() const override { return m_buffer->width(); }
  int height() const override { return m_buffer->height(); }

  // A blank picture of the render size: the encoded frame is not decoded.
  rtc::scoped_refptr<webrtc::I420BufferInterface> ToI420() override;
  // The wrapped encoded buffer, without a new reference.
  const webrtc::I420BufferInterface* GetI420() const override { return m_buffer.get(); }

 protected:
  ~EncodedVideoFrameBuffer() override = default;

 private:
  const rtc::scoped_refptr<EncodedVideoI420Buffer> m_buffer;
};
