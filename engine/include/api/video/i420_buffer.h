#pragma once

#include <cstdint>
#include <memory>

#include "api/video/video_frame_buffer.h"
#include "api/video/video_rotation.h"

namespace webrtc {

// An owned I420 picture. Planes are allocated together, 64-byte aligned, and are not
// initialised by Create. Thread: any; not synchronised (a buffer is written by one producer
// before it is shared).
class I420Buffer : public I420BufferInterface {
 public:
  // Strides width, (width + 1) / 2, (width + 1) / 2.
  static rtc::scoped_refptr<I420Buffer> Create(int width, int height);
  static rtc::scoped_refptr<I420Buffer> Create(int width, int height, int stride_y, int stride_u,
                                               int stride_v);

  static rtc::scoped_refptr<I420Buffer> Copy(const I420BufferInterface& source);
  static rtc::scoped_refptr<I420Buffer> Copy(int width, int height, const uint8_t* data_y,
                                             int stride_y, const uint8_t* data_u, int stride_u,
                                             const uint8_t* data_v, int stride_v);

  // A new buffer with the pixels turned clockwise; 90 and 270 swap width and height.
  static rtc::scoped_refptr<I420Buffer> Rotate(const I420BufferInterface& src,
                                               VideoRotation rotation);

  // Y = 0, U = V = 128.
  static void SetBlack(I420Buffer* buffer);
  // Zeroes every plane, including the stride padding.
  void InitializeData();

  int width() const override;
  int height() const override;
  const uint8_t* DataY() const override;
  const uint8_t* DataU() const override;
  const uint8_t* DataV() const override;
  int StrideY() const override;
  int StrideU() const override;
  int StrideV() const override;

  uint8_t* MutableDataY();
  uint8_t* MutableDataU();
  uint8_t* MutableDataV();

  // Scales the region (offset_x, offset_y, crop_width, crop_height) of src into this buffer
  // with a box filter. The offsets are rounded down to even so the chroma planes stay
  // aligned. The region must lie inside src (checked: a violation ends the process); an empty
  // region leaves this buffer as it was.
  void CropAndScaleFrom(const I420BufferInterface& src, int offset_x, int offset_y,
                        int crop_width, int crop_height);
  // The centred crop of src with this buffer's aspect ratio, scaled into this buffer.
  void CropAndScaleFrom(const I420BufferInterface& src);
  // All of src scaled into this buffer.
  void ScaleFrom(const I420BufferInterface& src);

 protected:
  I420Buffer(int width, int height, int stride_y, int stride_u, int stride_v);
  ~I420Buffer() override;

 private:
  struct AlignedFree {
    void operator()(uint8_t* p) const;
  };

  const int width_;
  const int height_;
  const int stride_y_;
  const int stride_u_;
  const int stride_v_;
  const std::unique_ptr<uint8_t, AlignedFree> data_;
};

}  // namespace webrtc
