#include "transport/dtls_record_filter.h"

#include "p2p/base/byte_io.h"

namespace webrtc::internal {
namespace {

constexpr size_t kRecordHeaderSize = 13;
constexpr uint8_t kChangeCipherSpec = 20;
constexpr uint8_t kHandshake = 22;
constexpr uint8_t kDtlsMajorVersion = 254;  // 1's complement of 1

// Whether a whole record with this header may reach the handshake.
bool MayReachHandshake(std::span<const uint8_t> header) {
  if (header[1] != kDtlsMajorVersion)
    return false;
  const uint16_t epoch = cricket::internal::ReadBE16(header.data() + 3);
  return epoch != 0 || header[0] == kHandshake ||
         header[0] == kChangeCipherSpec;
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
    size_t record_size = rest.size();
    bool keep = false;
    if (rest.size() >= kRecordHeaderSize) {
      const size_t length =
          cricket::internal::ReadBE16(rest.data() + kRecordHeaderSize - 2);
      if (length <= rest.size() - kRecordHeaderSize) {
        record_size = kRecordHeaderSize + length;
        keep = MayReachHandshake(rest.first(kRecordHeaderSize));
      }
    }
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
