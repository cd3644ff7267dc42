#pragma once

#include <span>

#include "rtc_base/ref_count.h"

namespace webrtc {

class I420BufferInterface;

// The pixels of a frame. A buffer is either one of the planar layouts or kNative, whose
// content only its producer and a consumer that declared support for it understand (for
// example encoded bytes carried through the video pipeline). Nothing may read the planes of a
// kNative buffer's GetI420() except such a consumer.
class VideoFrameBuffer : public rtc::RefCountInterface {
 public:
  enum class Type {
    kNative,
    kI420,
    kI420A,
    kI422,
    kI444,
    kI010,
    kI210,
    kI410,
    kNV12,
  };

  virtual Type type() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;

  // An I420 copy or view of this buffer; null when the conversion fails.
  virtual rtc::scoped_refptr<I420BufferInterface> ToI420() = 0;
  // This buffer as I420 without conversion, or null when it is not I420.
  virtual const I420BufferInterface* GetI420() const;

  // Crops the given region and scales it to scaled_width x scaled_height. The default goes
  // through ToI420().
  virtual rtc::scoped_refptr<VideoFrameBuffer> CropAndScale(int offset_x, int offset_y,
                                                            int crop_width, int crop_height,
                                                            int scaled_width, int scaled_height);
  rtc::scoped_refptr<VideoFrameBuffer> Scale(int scaled_width, int scaled_height) {
    return CropAndScale(0, 0, width(), height(), scaled_width, scaled_height);
  }

  // A buffer of one of the given types that shares this buffer's memory, or null (the
  // default, and always for native buffers that cannot be mapped).
  virtual rtc::scoped_refptr<VideoFrameBuffer> GetMappedFrameBuffer(std::span<const Type> types);

 protected:
  ~VideoFrameBuffer() override = default;
};

const char* VideoFrameBufferTypeToString(VideoFrameBuffer::Type type);

// Planar YUV with any bit depth.
class PlanarYuvBuffer : public VideoFrameBuffer {
 public:
  virtual int ChromaWidth() const = 0;
  virtual int ChromaHeight() const = 0;
  // Bytes (for 8-bit layouts) between the starts of two rows.
  virtual int StrideY() const = 0;
  virtual int StrideU() const = 0;
  virtual int StrideV() const = 0;

 protected:
  ~PlanarYuvBuffer() override = default;
};

class PlanarYuv8Buffer : public PlanarYuvBuffer {
 public:
  virtual const uint8_t* DataY() const = 0;
  virtual const uint8_t* DataU() const = 0;
  virtual const uint8_t* DataV() const = 0;

 protected:
  ~PlanarYuv8Buffer() override = default;
};

// 4:2:0 planar, 8 bits. ToI420() and GetI420() return the buffer itself.
class I420BufferInterface : public PlanarYuv8Buffer {
 public:
  Type type() const override;
  int ChromaWidth() const final;
  int ChromaHeight() const final;
  rtc::scoped_refptr<I420BufferInterface> ToI420() final;
  const I420BufferInterface* GetI420() const final;

 protected:
  ~I420BufferInterface() override = default;
};

}  // namespace webrtc
