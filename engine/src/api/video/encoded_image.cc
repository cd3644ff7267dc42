/*
 * Creates the ref-counted byte buffers behind encoded frames and keeps EncodedImage's size_ in
 * step with the buffer it holds. Setting data takes the buffer's full size, clearing sets zero,
 * and set_size may only shrink the size within capacity.
 */
#include "api/video/encoded_image.h"

#include <algorithm>

#include "rtc_base/checks.h"

namespace webrtc {

rtc::scoped_refptr<EncodedImageBuffer> EncodedImageBuffer::Create(size_t size) {
  return rtc::make_ref_counted<EncodedImageBuffer>(std::vector<uint8_t>(size));
}

rtc::scoped_refptr<EncodedImageBuffer> EncodedImageBuffer::Create(const uint8_t* data,
                                                                  size_t size) {
  std::vector<uint8_t> bytes;
  // Skipping assign when size is 0 lets a null data pointer be passed for an empty buffer.
  if (size > 0) bytes.assign(data, data + size);
  return rtc::make_ref_counted<EncodedImageBuffer>(std::move(bytes));
}

rtc::scoped_refptr<EncodedImageBuffer> EncodedImageBuffer::Create(std::vector<uint8_t> bytes) {
  return rtc::make_ref_counted<EncodedImageBuffer>(std::move(bytes));
}

EncodedImage::EncodedImage() = default;
EncodedImage::EncodedImage(const EncodedImage&) = default;
EncodedImage::EncodedImage(EncodedImage&&) = default;
EncodedImage& EncodedImage::operator=(const EncodedImage&) = default;
EncodedImage& EncodedImage::operator=(EncodedImage&&) = default;
EncodedImage::~EncodedImage() = default;

void EncodedImage::SetEncodedData(rtc::scoped_refptr<EncodedImageBufferInterface> encoded_data) {
  encoded_data_ = std::move(encoded_data);
  size_ = encoded_data_ ? encoded_data_->size() : 0;
}

void EncodedImage::ClearEncodedData() {
  encoded_data_ = nullptr;
  size_ = 0;
}

void EncodedImage::set_size(size_t new_size) {
  // Never claim more bytes than the buffer holds.
  RTC_DCHECK_LE(new_size, capacity());
  // In release builds, where the DCHECK is off, the size is clamped instead: a capacity of 100 and
  // a request of 150 give 100.
  size_ = std::min(new_size, capacity());
}

}  // namespace webrtc
