/*
 * Classifies a datagram from the peer by reading its DTLS records one header at a time. Any record
 * that does not parse, has a content type outside 20 to 23, has another major version, or is empty
 * without being application data makes the whole datagram malformed. Otherwise an epoch-0 alert
 * anywhere in it makes it a plaintext alert.
 */
#include "pc/pipeline_path/dtls_datagram_screen.h"

#include "transport/dtls_record_header.h"

namespace webrtc::internal {
namespace {

// A datagram holds one or more records (RFC 6347 section 4.1).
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
  // Reached only for a value outside the enum's three cases.
  return "";
}

DtlsDatagramKind ScreenDtlsDatagram(std::span<const uint8_t> datagram) {
  if (datagram.empty())
    return DtlsDatagramKind::kMalformed;
  bool plaintext_alert = false;
  while (!datagram.empty()) {
    const std::optional<DtlsRecordHeader> header =
        ReadDtlsRecordHeader(datagram);
    if (!header)
      return DtlsDatagramKind::kMalformed;
    const uint8_t type = header->content_type;
    // Only change cipher spec (20) through application data (23) pass; any other type in the range
    // the header allows, or another major version, makes the datagram malformed.
    if (type < kChangeCipherSpec || type > kApplicationData ||
        header->version_major != kDtlsVersionMajor) {
      return DtlsDatagramKind::kMalformed;
    }
    // Only application data may be empty (RFC 5246 section 6.2.1).
    if (header->length == 0 && type != kApplicationData)
      return DtlsDatagramKind::kMalformed;
    // Remembered rather than returned, so a later malformed record still wins: an epoch-0 alert
    // followed by a record of type 30 gives kMalformed.
    plaintext_alert =
        plaintext_alert || (type == kAlert && header->epoch == 0);
    datagram = datagram.subspan(header->record_size());
  }
  return plaintext_alert ? DtlsDatagramKind::kPlaintextAlert
                         : DtlsDatagramKind::kRecords;
}

}  // namespace webrtc::internal
