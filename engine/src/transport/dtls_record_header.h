#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "p2p/base/byte_io.h"

namespace webrtc::internal {

// RFC 6347 section 4.1, the DTLS record header:
//
//    0                   1                   2                   3
//   +---------------+-------------------------------+---------------+
//   | content type  |        version (254.x)        |     epoch     |
//   +---------------+---------------+---------------+---------------+
//   |     epoch     |          sequence number (48 bits)            |
//   +---------------+---------------+---------------+---------------+
//   |     sequence number (cont.)   |            length             |
//   +---------------+---------------+---------------+---------------+
inline constexpr size_t kDtlsRecordHeaderSize = 13;
inline constexpr uint8_t kDtlsVersionMajor = 254;  // 1's complement of 1

struct DtlsRecordHeader {
  uint8_t content_type = 0;
  uint8_t version_major = 0;
  uint16_t epoch = 0;
  size_t length = 0;  // of the fragment that follows the header

  size_t record_size() const { return kDtlsRecordHeaderSize + length; }
};

// The header of the record at the start of `data`, when the header is whole
// and the record it announces fits in `data`.
inline std::optional<DtlsRecordHeader> ReadDtlsRecordHeader(
    std::span<const uint8_t> data) {
  if (data.size() < kDtlsRecordHeaderSize)
    return std::nullopt;
  DtlsRecordHeader header;
  header.content_type = data[0];
  header.version_major = data[1];
  header.epoch = cricket::internal::ReadBE16(data.data() + 3);
  header.length = cricket::internal::ReadBE16(data.data() + 11);
  if (header.length > data.size() - kDtlsRecordHeaderSize)
    return std::nullopt;
  return header;
}

}  // namespace webrtc::internal
