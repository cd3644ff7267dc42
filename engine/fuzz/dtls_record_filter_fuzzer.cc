// Any datagram in a peer's name during a DTLS handshake: what the filter
// keeps is whole records of the datagram, in order, none of them a plaintext
// record the handshake must not see, and filtering it again drops nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "transport/dtls_record_filter.h"

using namespace webrtc::internal;  // NOLINT: a fuzz target, not a header

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096)
    return 0;
  const std::span<const uint8_t> datagram(data, size);
  std::vector<uint8_t> storage;
  const HandshakeRecords records = FilterHandshakeRecords(datagram, &storage);
  if (records.kept.size() > size ||
      (records.dropped == 0) != (records.kept.data() == data))
    abort();
  for (size_t offset = 0; offset < records.kept.size();) {
    const std::span<const uint8_t> rest = records.kept.subspan(offset);
    if (rest.size() < 13)
      abort();
    const size_t length = static_cast<size_t>(rest[11] << 8 | rest[12]);
    const bool epoch0 = rest[3] == 0 && rest[4] == 0;
    if (13 + length > rest.size() || rest[1] != 254 ||
        (epoch0 && rest[0] != 20 && rest[0] != 22)) {
      abort();
    }
    offset += 13 + length;
  }
  std::vector<uint8_t> again_storage;
  const HandshakeRecords again =
      FilterHandshakeRecords(records.kept, &again_storage);
  if (again.dropped != 0 || again.kept.size() != records.kept.size())
    abort();
  return 0;
}
