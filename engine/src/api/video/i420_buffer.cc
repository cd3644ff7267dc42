/*
 * Owns an I420 picture in one 64-byte-aligned block laid out as the Y plane, then U, then V, each
 * row stride bytes wide, and wraps libyuv for copying, rotating, blacking out and crop-scaling
 * into such buffers. Every factory goes through Create, which sizes the block from the height and
 * the three strides. The plane accessors recompute their offsets from the same numbers, so strides
 * and height must stay fixed after allocation. Copy, Rotate and SetBlack abort the process on a
 * libyuv error, while a failed scale only logs.
 */
#include "api/video/i420_buffer.h"

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace {

// SIMD rows of libyuv read whole cache lines.
constexpr size_t kBufferAlignment = 64;

// The chroma planes have half the rows, rounded up: a 5-row picture with strides 8, 4, 4 needs 8*5
// + (4+4)*3 = 64 bytes.
size_t I420DataSize(int height, int stride_y, int stride_u, int stride_v) {
  const size_t chroma_height = static_cast<size_t>((height + 1) / 2);
  return static_cast<size_t>(stride_y) * static_cast<size_t>(height) +
         (static_cast<size_t>(stride_u) + static_cast<size_t>(stride_v)) * chroma_height;
}

// Rounds the size up to a multiple of 64 with a minimum of 64 (65 bytes take 128, 0 takes 64), and
// aborts instead of returning null.
uint8_t* AllocateAligned(size_t size) {
  // aligned_alloc wants a multiple of the alignment; an empty picture still gets a block.
  const size_t rounded = std::max<size_t>(kBufferAlignment,
                                          (size + kBufferAlignment - 1) / kBufferAlignment *
                                              kBufferAlignment);
  void* p = std::aligned_alloc(kBufferAlignment, rounded);
  RTC_CHECK(p != nullptr) << "out of memory for a " << size << "-byte picture";
  return static_cast<uint8_t*>(p);
}

}  // namespace

// Memory from aligned_alloc is released with free, which is why data_ uses this deleter.
void I420Buffer::AlignedFree::operator()(uint8_t* p) const {
  std::free(p);
}

I420Buffer::I420Buffer(int width, int height, int stride_y, int stride_u, int stride_v)
    : width_(width),
      height_(height),
      stride_y_(stride_y),
      stride_u_(stride_u),
      stride_v_(stride_v),
      data_(AllocateAligned(I420DataSize(height, stride_y, stride_u, stride_v))) {
  // These checks run after the allocation, and only in debug builds. They require that strides
  // cover a full row and a half-width chroma row; for example, width 7 needs stride_u of at least
  // 4.
  RTC_DCHECK_GE(width, 0);
  RTC_DCHECK_GE(height, 0);
  RTC_DCHECK_GE(stride_y, width);
  RTC_DCHECK_GE(stride_u, (width + 1) / 2);
  RTC_DCHECK_GE(stride_v, (width + 1) / 2);
}

I420Buffer::~I420Buffer() = default;

rtc::scoped_refptr<I420Buffer> I420Buffer::Create(int width, int height) {
  // This gives tight strides: width 7 gives a Y stride of 7 and chroma strides of 4.
  return Create(width, height, width, (width + 1) / 2, (width + 1) / 2);
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Create(int width, int height, int stride_y,
                                                  int stride_u, int stride_v) {
  return rtc::make_ref_counted<I420Buffer>(width, height, stride_y, stride_u, stride_v);
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Copy(const I420BufferInterface& source) {
  return Copy(source.width(), source.height(), source.DataY(), source.StrideY(), source.DataU(),
              source.StrideU(), source.DataV(), source.StrideV());
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Copy(int width, int height, const uint8_t* data_y,
                                                int stride_y, const uint8_t* data_u,
                                                int stride_u, const uint8_t* data_v,
                                                int stride_v) {
  // The copy has tight strides whatever the source strides were.
  rtc::scoped_refptr<I420Buffer> buffer = Create(width, height);
  const int result = libyuv::I420Copy(data_y, stride_y, data_u, stride_u, data_v, stride_v,
                                      buffer->MutableDataY(), buffer->StrideY(),
                                      buffer->MutableDataU(), buffer->StrideU(),
                                      buffer->MutableDataV(), buffer->StrideV(), width, height);
  RTC_CHECK_EQ(result, 0) << "I420Copy failed";
  return buffer;
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Rotate(const I420BufferInterface& src,
                                                  VideoRotation rotation) {
  // Turns of 90 and 270 degrees swap the sides, so a 640x480 source yields a 480x640 buffer.
  const bool swap = rotation == kVideoRotation_90 || rotation == kVideoRotation_270;
  const int rotated_width = swap ? src.height() : src.width();
  const int rotated_height = swap ? src.width() : src.height();
  rtc::scoped_refptr<I420Buffer> buffer = Create(rotated_width, rotated_height);
  const int result = libyuv::I420Rotate(
      src.DataY(), src.StrideY(), src.DataU(), src.StrideU(), src.DataV(), src.StrideV(),
      buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(), buffer->StrideU(),
      buffer->MutableDataV(), buffer->StrideV(), src.width(), src.height(),
      static_cast<libyuv::RotationMode>(rotation));
  RTC_CHECK_EQ(result, 0) << "I420Rotate failed";
  return buffer;
}

void I420Buffer::SetBlack(I420Buffer* buffer) {
  // Y at 0 with U and V at 128, the neutral chroma value, paints the whole picture black.
  const int result = libyuv::I420Rect(buffer->MutableDataY(), buffer->StrideY(),
                                      buffer->MutableDataU(), buffer->StrideU(),
                                      buffer->MutableDataV(), buffer->StrideV(), 0, 0,
                                      buffer->width(), buffer->height(), 0, 128, 128);
  RTC_CHECK_EQ(result, 0) << "I420Rect failed";
}

void I420Buffer::InitializeData() {
  // Zeroes the whole block, including stride padding; all-zero chroma is not black, which is why
  // SetBlack writes 128 to U and V.
  std::memset(data_.get(), 0, I420DataSize(height_, stride_y_, stride_u_, stride_v_));
}

int I420Buffer::width() const {
  return width_;
}

int I420Buffer::height() const {
  return height_;
}

const uint8_t* I420Buffer::DataY() const {
  return data_.get();
}

const uint8_t* I420Buffer::DataU() const {
  // U starts after stride_y*height bytes, and V after a further stride_u*ceil(height/2) bytes. For
  // 5 rows and strides 8, 4, 4, U is at 40 and V at 52.
  return data_.get() + static_cast<size_t>(stride_y_) * static_cast<size_t>(height_);
}

const uint8_t* I420Buffer::DataV() const {
  return DataU() + static_cast<size_t>(stride_u_) * static_cast<size_t>((height_ + 1) / 2);
}

int I420Buffer::StrideY() const {
  return stride_y_;
}

int I420Buffer::StrideU() const {
  return stride_u_;
}

int I420Buffer::StrideV() const {
  return stride_v_;
}

uint8_t* I420Buffer::MutableDataY() {
  // Reuses the const offset arithmetic; the block is this buffer's own writable memory.
  return const_cast<uint8_t*>(DataY());
}

uint8_t* I420Buffer::MutableDataU() {
  return const_cast<uint8_t*>(DataU());
}

uint8_t* I420Buffer::MutableDataV() {
  return const_cast<uint8_t*>(DataV());
}

void I420Buffer::CropAndScaleFrom(const I420BufferInterface& src, int offset_x, int offset_y,
                                  int crop_width, int crop_height) {
  // A bad crop rectangle aborts the process, even in release builds.
  RTC_CHECK_LE(crop_width, src.width());
  RTC_CHECK_LE(crop_height, src.height());
  RTC_CHECK_LE(crop_width + offset_x, src.width());
  RTC_CHECK_LE(crop_height + offset_y, src.height());
  RTC_CHECK_GE(offset_x, 0);
  RTC_CHECK_GE(offset_y, 0);

  // Even offsets keep the chroma planes aligned with the luma plane.
  const int uv_offset_x = offset_x / 2;
  const int uv_offset_y = offset_y / 2;
  // Odd offsets round down: an offset_x of 5 becomes 4, with chroma starting at column 2.
  offset_x = uv_offset_x * 2;
  offset_y = uv_offset_y * 2;

  const uint8_t* y_plane = src.DataY() + src.StrideY() * offset_y + offset_x;
  const uint8_t* u_plane = src.DataU() + src.StrideU() * uv_offset_y + uv_offset_x;
  const uint8_t* v_plane = src.DataV() + src.StrideV() * uv_offset_y + uv_offset_x;
  const int result = libyuv::I420Scale(
      y_plane, src.StrideY(), u_plane, src.StrideU(), v_plane, src.StrideV(), crop_width,
      crop_height, MutableDataY(), StrideY(), MutableDataU(), StrideU(), MutableDataV(),
      StrideV(), width(), height(), libyuv::kFilterBox);
  // An empty region or target scales to nothing; that is the caller's mistake, not a reason
  // to end the process.
  if (result != 0) {
    RTC_LOG(LS_WARNING) << "I420Scale of " << crop_width << "x" << crop_height << " to "
                        << width() << "x" << height() << " failed";
  }
}

void I420Buffer::CropAndScaleFrom(const I420BufferInterface& src) {
  // Picks the largest centred region with the target's aspect ratio: a 640x480 source scaled into
  // 320x180 crops 640x360 from offset (0, 60). A zero target side leaves the matching source side
  // uncropped.
  const int crop_width = height() > 0 ? std::min(src.width(), width() * src.height() / height())
                                      : src.width();
  const int crop_height = width() > 0 ? std::min(src.height(), height() * src.width() / width())
                                      : src.height();
  CropAndScaleFrom(src, (src.width() - crop_width) / 2, (src.height() - crop_height) / 2,
                   crop_width, crop_height);
}

void I420Buffer::ScaleFrom(const I420BufferInterface& src) {
  // Stretches the whole source to this buffer's size, ignoring aspect ratio.
  CropAndScaleFrom(src, 0, 0, src.width(), src.height());
}

}  // namespace webrtc
