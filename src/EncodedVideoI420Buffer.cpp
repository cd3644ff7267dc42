/*
 * Carries encoded image bytes behind the I420 buffer interface: DataY points at the encoded bytes
 * and StrideY gives their count, or nullptr and 0 when none are held.
 */
#include "EncodedVideoI420Buffer.h"

EncodedVideoI420Buffer::EncodedVideoI420Buffer(
    int width, int height,
    const rtc::scoped_refptr<webrtc::EncodedImageBufferInterface>& encodedData,
    webrtc::VideoFrameType frameType)
    : m_width(width), m_height(height), m_encodedData(encodedData), m_frameType(frameType) {}

int EncodedVideoI420Buffer::StrideY() const {
  return m_encodedData ? static_cast<int>(m_encodedData->size()) : 0;
}

const uint8_t* EncodedVideoI420Buffer::DataY() const {
  return m_encodedData ? m_encodedData->data() : nullptr;
}
