/*
 * Wraps an EncodedVideoI420Buffer; ToI420 never decodes it but returns an I420 picture of its
 * width and height, blackened only when both are positive.
 */
#include "EncodedVideoFrameBuffer.h"

EncodedVideoFrameBuffer::EncodedVideoFrameBuffer(
    const rtc::scoped_refptr<EncodedVideoI420Buffer>& buffer)
    : m_buffer(buffer) {}

rtc::scoped_refptr<webrtc::I420BufferInterface> EncodedVideoFrameBuffer::ToI420() {
  rtc::scoped_refptr<webrtc::I420Buffer> picture =
      webrtc::I420Buffer::Create(m_buffer->width(), m_buffer->height());
  if (picture->width() > 0 && picture->height() > 0) webrtc::I420Buffer::SetBlack(picture.get());
  return picture;
}
