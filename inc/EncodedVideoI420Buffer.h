#pragma once

#include "api/video/encoded_image.h"
#include "api/video/i420_buffer.h"
#include "api/video/video_frame_type.h"

// Encoded H.264/H.265 bytes posing as an I420 picture, so that they can travel through the
// media library's video pipeline: the Y plane is the encoded data, the Y stride its byte count,
// the chroma planes are empty. Immutable; made by NullDecoder, read back by NullEncoder on any
// thread. Always reached through EncodedVideoFrameBuffer, never handed out as a picture.
class EncodedVideoI420Buffer : public webrtc::I420BufferInterface {
 public:
  EncodedVideoI420Buffer(int width, int height,
                         const rtc::scoped_refptr<webrtc::EncodedImageBufferInterface>& encodedData,
                         webrtc::VideoFrameType frameType);

  int width() const override { return m_width; }
  int height() const override { return m_height; }

  // An image without data reports null and 0: the empty reference is never read.
  int StrideY() const override;
  int StrideU() const override { return 0; }
  int StrideV() const override { return 0; }
  const uint8_t* DataY() const override;
  const uint8_t* DataU() const override { return nullptr; }
  const uint8_t* DataV() const override { return nullptr; }

  webrtc::VideoFrameType frameType() const { return m_frameType; }

 protected:
  ~EncodedVideoI420Buffer() override = default;

 private:
  const int m_width;
  const int m_height;
  const rtc::scoped_refptr<webrtc::EncodedImageBufferInterface> m_encodedData;
  const webrtc::VideoFrameType m_frameType;
};
