// Feeds arbitrary ICE server urls to the splitting into url, user and password: once credentials
// are taken out, none stays in the url after its scheme.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "IceServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  // The first byte chooses whether a client address replaces 0.0.0.0.
  const std::string clientIp = (data[0] & 1) ? "198.51.100.1" : "";
  const std::string url(reinterpret_cast<const char*>(data) + 1, size - 1);
  const IceServer server = iceServerFromUrl(url, clientIp);
  const size_t colon = server.url.find(':');
  if ((!server.user.empty() || !server.pass.empty()) &&
      (colon == std::string::npos || server.url.find('@', colon) != std::string::npos)) {
    std::abort();
  }
  return 0;
}
