/*
 * Holds bytes in a vector behind a shared_ptr, so copying a buffer shares the storage instead of
 * duplicating it. MutableData clones the vector first when another copy shares it. SetData and
 * AppendData always install a new vector, so other copies keep their old bytes. A
 * default-constructed buffer has no vector: data() is null and size() is 0.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rtc {

// Bytes shared between copies until one of them is written.
class CopyOnWriteBuffer {
 public:
  CopyOnWriteBuffer() = default;
  CopyOnWriteBuffer(const uint8_t* data, size_t size)
      : bytes_(std::make_shared<std::vector<uint8_t>>(data, data + size)) {}
  CopyOnWriteBuffer(const char* data, size_t size)
      : CopyOnWriteBuffer(reinterpret_cast<const uint8_t*>(data), size) {}
  explicit CopyOnWriteBuffer(std::string_view text)
      : CopyOnWriteBuffer(text.data(), text.size()) {}
  explicit CopyOnWriteBuffer(size_t size)
      : bytes_(std::make_shared<std::vector<uint8_t>>(size)) {}

  const uint8_t* data() const { return bytes_ ? bytes_->data() : nullptr; }
  const uint8_t* cdata() const { return data(); }
  uint8_t* MutableData() {
    if (!bytes_)
      return nullptr;
    // Example: after b = a the count is 2, so b.MutableData() clones and writes through b leave a
    // unchanged.
    if (bytes_.use_count() > 1)
      bytes_ = std::make_shared<std::vector<uint8_t>>(*bytes_);
    return bytes_->data();
  }
  size_t size() const { return bytes_ ? bytes_->size() : 0; }
  bool empty() const { return size() == 0; }

  void SetData(const uint8_t* data, size_t size) {
    bytes_ = std::make_shared<std::vector<uint8_t>>(data, data + size);
  }
  void AppendData(const uint8_t* data, size_t size) {
    // Builds a new vector from the old bytes plus the new ones, so sharers of the old vector are
    // unaffected; each append copies the whole buffer.
    std::vector<uint8_t> bytes(this->data(), this->data() + this->size());
    bytes.insert(bytes.end(), data, data + size);
    bytes_ = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
  }

  bool operator==(const CopyOnWriteBuffer& other) const {
    // Equal sizes are checked first; a size of 0 short-circuits so that a buffer without a vector
    // never dereferences bytes_, and an empty default buffer equals CopyOnWriteBuffer(size_t{0}).
    return size() == other.size() && (size() == 0 || *bytes_ == *other.bytes_);
  }

 private:
  std::shared_ptr<std::vector<uint8_t>> bytes_;
};

}  // namespace rtc
