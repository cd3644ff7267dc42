#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "api/video/color_space.h"
#include "api/video/video_frame_type.h"
#include "api/video/video_rotation.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

// Bytes of one encoded frame, shared by reference.
class EncodedImageBufferInterface : public rtc::RefCountInterface {
 public:
  virtual const uint8_t* data() const = 0;
  // Writable view; only the owner that created the buffer may write before sharing it.
  virtual uint8_t* data() = 0;
  virtual size_t size() const = 0;

 protected:
  ~EncodedImageBufferInterface() override = default;
};

// A heap buffer of encoded bytes.
class EncodedImageBuffer : public EncodedImageBufferInterface {
 public:
  // size bytes, zeroed.
  static rtc::scoped_refptr<EncodedImageBuffer> Create() { return Create(0); }
  static rtc::scoped_refptr<EncodedImageBuffer> Create(size_t size);
  // A copy of the bytes.
  static rtc::scoped_refptr<EncodedImageBuffer> Create(const uint8_t* data, size_t size);
  static rtc::scoped_refptr<EncodedImageBuffer> Create(std::vector<uint8_t> bytes);

  const uint8_t* data() const override { return bytes_.data(); }
  uint8_t* data() override { return bytes_.data(); }
  size_t size() const override { return bytes_.size(); }
  void Realloc(size_t size) { bytes_.resize(size); }

 protected:
  explicit EncodedImageBuffer(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  ~EncodedImageBuffer() override = default;

 private:
  std::vector<uint8_t> bytes_;
};

// One encoded frame and its metadata. Copies share the bytes.
class EncodedImage {
 public:
  EncodedImage();
  EncodedImage(const EncodedImage&);
  EncodedImage(EncodedImage&&);
  EncodedImage& operator=(const EncodedImage&);
  EncodedImage& operator=(EncodedImage&&);
  ~EncodedImage();

  // The 90 kHz RTP timestamp.
  void SetRtpTimestamp(uint32_t timestamp) { timestamp_rtp_ = timestamp; }
  uint32_t RtpTimestamp() const { return timestamp_rtp_; }
  void SetTimestamp(uint32_t timestamp) { timestamp_rtp_ = timestamp; }
  uint32_t Timestamp() const { return timestamp_rtp_; }

  const std::optional<webrtc::ColorSpace>& ColorSpace() const { return color_space_; }
  void SetColorSpace(const std::optional<webrtc::ColorSpace>& color_space) {
    color_space_ = color_space;
  }

  // The image's size is the buffer's size unless set_size() says less.
  void SetEncodedData(rtc::scoped_refptr<EncodedImageBufferInterface> encoded_data);
  rtc::scoped_refptr<EncodedImageBufferInterface> GetEncodedData() const { return encoded_data_; }
  void ClearEncodedData();

  size_t size() const { return size_; }
  void set_size(size_t new_size);
  size_t capacity() const { return encoded_data_ ? encoded_data_->size() : 0; }
  const uint8_t* data() const { return encoded_data_ ? encoded_data_->data() : nullptr; }

  VideoFrameType FrameType() const { return _frameType; }
  void SetFrameType(VideoFrameType frame_type) { _frameType = frame_type; }
  bool IsKey() const { return _frameType == VideoFrameType::kVideoFrameKey; }

  uint32_t _encodedWidth = 0;
  uint32_t _encodedHeight = 0;
  // NTP time of the capture, ms; 0 when unknown.
  int64_t ntp_time_ms_ = 0;
  int64_t capture_time_ms_ = 0;
  VideoFrameType _frameType = VideoFrameType::kVideoFrameDelta;
  VideoRotation rotation_ = kVideoRotation_0;
  // -1 when the encoder does not say.
  int qp_ = -1;

 private:
  rtc::scoped_refptr<EncodedImageBufferInterface> encoded_data_;
  size_t size_ = 0;
  uint32_t timestamp_rtp_ = 0;
  std::optional<webrtc::ColorSpace> color_space_;
};

}  // namespace webrtc
