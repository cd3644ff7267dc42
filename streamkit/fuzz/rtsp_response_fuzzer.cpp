// RTSP status line, headers and body: whatever parses must serialise and parse to the same message.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rtsp/Message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 128 * 1024) return 0;
  using namespace streamkit::rtsp;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Message message;
  const ParseResult result = parseMessage(input, message);
  // Only a completely parsed message is checked; any other input returns at once.
  if (result.status != ParseStatus::kDone) return 0;
  if (result.consumed > size) std::abort();
  Message again;
  // The serialised form must parse completely on its own. The two messages must then agree in
  // headers, body, status code, reason, method and URI, so any field the serialiser drops or
  // alters traps.
  if (parseMessage(serializeMessage(message), again).status != ParseStatus::kDone) std::abort();
  if (again.headers != message.headers || again.body != message.body ||
      again.statusCode != message.statusCode || again.reason != message.reason ||
      again.method != message.method || again.uri != message.uri) {
    std::abort();
  }
  return 0;
}
