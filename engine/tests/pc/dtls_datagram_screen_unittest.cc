// What a datagram of DTLS records proves before it reaches the pipeline's
// DTLS decoder.

#include "pc/pipeline_path/dtls_datagram_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace webrtc::internal {
namespace {

using Bytes = std::vector<uint8_t>;

// A record header (RFC 6347 section 4.1), version 1.2, then `fragment`.
Bytes Record(uint8_t type, uint16_t epoch, const Bytes& fragment) {
  Bytes record(13 + fragment.size(), 0);
  record[0] = type;
  record[1] = 254;
  record[2] = 253;
  record[3] = static_cast<uint8_t>(epoch >> 8);
  record[4] = static_cast<uint8_t>(epoch);
  record[10] = 1;
  record[11] = static_cast<uint8_t>(fragment.size() >> 8);
  record[12] = static_cast<uint8_t>(fragment.size());
  std::copy(fragment.begin(), fragment.end(), record.begin() + 13);
  return record;
}

Bytes Concat(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(DtlsDatagramScreenTest, TellsRecordsFromForgeableOnes) {
  const Bytes hello = Record(22, 0, Bytes(60, 1));
  const Bytes fatal_alert = Record(21, 0, {2, 40});
  Bytes version_1_0 = hello;
  version_1_0[2] = 255;
  Bytes bad_version = hello;
  bad_version[1] = 3;
  struct Case {
    const char* name;
    Bytes datagram;
    DtlsDatagramKind kind;
  };
  const Case cases[] = {
      {"handshake", hello, DtlsDatagramKind::kRecords},
      {"handshake of DTLS 1.0", version_1_0, DtlsDatagramKind::kRecords},
      {"flight of three records",
       Concat(Concat(hello, Record(20, 0, {1})), Record(22, 1, Bytes(40, 2))),
       DtlsDatagramKind::kRecords},
      {"encrypted alert", Record(21, 1, Bytes(26, 3)),
       DtlsDatagramKind::kRecords},
      {"empty application data", Record(23, 1, {}), DtlsDatagramKind::kRecords},
      {"plaintext alert", fatal_alert, DtlsDatagramKind::kPlaintextAlert},
      {"plaintext alert after a handshake record", Concat(hello, fatal_alert),
       DtlsDatagramKind::kPlaintextAlert},
      {"empty alert", Record(21, 0, {}), DtlsDatagramKind::kMalformed},
      {"empty", {}, DtlsDatagramKind::kMalformed},
      {"header cut short", Bytes(hello.begin(), hello.begin() + 12),
       DtlsDatagramKind::kMalformed},
      {"fragment cut short", Bytes(hello.begin(), hello.end() - 1),
       DtlsDatagramKind::kMalformed},
      {"bytes after the last record", Concat(hello, {22, 254}),
       DtlsDatagramKind::kMalformed},
      {"unknown content type", Record(30, 0, {1, 2}),
       DtlsDatagramKind::kMalformed},
      {"content type below the range", Record(19, 0, {1, 2}),
       DtlsDatagramKind::kMalformed},
      {"not DTLS's version", bad_version, DtlsDatagramKind::kMalformed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScreenDtlsDatagram(c.datagram), c.kind)
        << c.name << ": "
        << DtlsDatagramKindName(ScreenDtlsDatagram(c.datagram));
  }
}

}  // namespace
}  // namespace webrtc::internal
