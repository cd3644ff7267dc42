#include "pc/pipeline_path/dtls_datagram_screen.h"

#include "p2p/base/byte_io.h"

namespace webrtc::internal {
namespace {

// RFC 6347 section 4.1: a datagram holds one or more records, each
//
//    0        1        3        5                11       13
//   +--------+--------+--------+----------------+--------+---------------+
//   |  type  | version| epoch  | sequence number| length | fragment ...  |
//   +--------+--------+--------+----------------+--------+---------------+
//
// with version 254.x (1.0 is 254.255, 1.2 is 254.253).
constexpr size_t kRecordHeaderSize = 13;
constexpr uint8_t kVersionMajor = 254;

constexpr uint8_t kChangeCipherSpec = 20;
constexpr uint8_t kAlert = 21;
constexpr uint8_t kApplicationData = 23;

}  // namespace

const char* DtlsDatagramKindName(DtlsDatagramKind kind) {
  switch (kind) {
    case DtlsDatagramKind::kRecords:
      return "records";
    case DtlsDatagramKind::kPlaintextAlert:
      return "plaintext alert";
    case DtlsDatagramKind::kMalformed:
      return "malformed";
  }
  return "";
}

DtlsDatagramKind ScreenDtlsDatagram(std::span<const uint8_t> datagram) {
  if (datagram.empty())
    return DtlsDatagramKind::kMalformed;
  bool plaintext_alert = false;
  while (!datagram.empty()) {
    if (datagram.size() < kRecordHeaderSize)
      return DtlsDatagramKind::kMalformed;
    const uint8_t type = datagram[0];
    const uint16_t epoch = cricket::internal::ReadBE16(datagram.data() + 3);
    const size_t length = cricket::internal::ReadBE16(datagram.data() + 11);
    if (type < kChangeCipherSpec || type > kApplicationData ||
        datagram[1] != kVersionMajor ||
        length > datagram.size() - kRecordHeaderSize) {
      return DtlsDatagramKind::kMalformed;
    }
    // Only application data may be empty (RFC 5246 section 6.2.1).
    if (length == 0 && type != kApplicationData)
      return DtlsDatagramKind::kMalformed;
    plaintext_alert = plaintext_alert || (type == kAlert && epoch == 0);
    datagram = datagram.subspan(kRecordHeaderSize + length);
  }
  return plaintext_alert ? DtlsDatagramKind::kPlaintextAlert
                         : DtlsDatagramKind::kRecords;
}

}  // namespace webrtc::internal
