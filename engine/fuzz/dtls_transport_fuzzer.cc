// Whatever datagrams arrive, a DTLS transport of either role must neither
// crash nor report more than one failure. The input is a sequence of
// datagrams, each preceded by its length (two bytes, big-endian); the first
// byte picks the role.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "rtc_base/logging.h"
#include "transport/dtls_transport.h"

using namespace webrtc::internal;  // NOLINT: a fuzz target, not a header

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto certificate = [] {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    return DtlsCertificate::Generate();
  }();
  if (size < 1 || size > 16384 || !certificate)
    return 0;
  const DtlsRole role = data[0] & 1 ? DtlsRole::kClient : DtlsRole::kServer;
  int failures = 0;
  DtlsTransport::Callbacks callbacks;
  callbacks.send = [](std::span<const uint8_t>) {};
  callbacks.on_failed = [&failures](const std::string&) { ++failures; };
  std::string error;
  auto transport = DtlsTransport::Create(certificate, role, "sha-256",
                                         certificate->fingerprint(),
                                         std::move(callbacks), &error);
  if (!transport)
    abort();
  int64_t now_ms = 0;
  transport->Start(now_ms);
  std::span<const uint8_t> rest(data + 1, size - 1);
  while (rest.size() >= 2) {
    const size_t length = static_cast<size_t>(rest[0] << 8 | rest[1]);
    rest = rest.subspan(2);
    const std::span<const uint8_t> datagram =
        rest.first(std::min(length, rest.size()));
    rest = rest.subspan(datagram.size());
    transport->HandleDatagram(datagram, ++now_ms);
    if (const auto at = transport->NextTimeoutMs(); at && *at <= now_ms)
      transport->OnTimeout(now_ms);
  }
  transport->SendApplicationData(std::span<const uint8_t>(data, 1));
  transport->Close();
  if (failures > 1)
    abort();
  return 0;
}
