#include "transport/dtls_record_filter.h"

#include "transport/dtls_record_header.h"

namespace webrtc::internal {
namespace {

constexpr uint8_t kChangeCipherSpec = 20;
constexpr uint8_t kHandshake = 22;

// Whether a whole record with this header may reach the handshake.
bool MayReachHandshake(const DtlsRecordHeader& header) {
  if (header.version_major != kDtlsVersionMajor)
    return false;
  return header.epoch != 0 || header.content_type == kHandshake ||
         header.content_type == kChangeCipherSpec;
}

}  // namespace

HandshakeRecords FilterHandshakeRecords(std::span<const uint8_t> datagram,
                                        std::vector<uint8_t>* storage) {
  HandshakeRecords result;
  size_t offset = 0;
  // Copies begin at the first record dropped; until then `datagram` serves.
  bool copying = false;
  while (offset < datagram.size()) {
    const std::span<const uint8_t> rest = datagram.subspan(offset);
    // A header that does not parse takes the rest of the datagram with it.
    const std::optional<DtlsRecordHeader> header = ReadDtlsRecordHeader(rest);
    const size_t record_size = header ? header->record_size() : rest.size();
    const bool keep = header && MayReachHandshake(*header);
    const std::span<const uint8_t> record = rest.first(record_size);
    if (!keep) {
      if (!copying) {
        storage->assign(datagram.begin(),
                        datagram.begin() + static_cast<ptrdiff_t>(offset));
        copying = true;
      }
      ++result.dropped;
    } else if (copying) {
      storage->insert(storage->end(), record.begin(), record.end());
    }
    offset += record_size;
  }
  result.kept = copying ? std::span<const uint8_t>(*storage) : datagram;
  return result;
}

}  // namespace webrtc::internal
