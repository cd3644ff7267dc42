// Feeds arbitrary bytes to the API's body and WebSocket message parsing, and writes back what
// came out, as the front end does with every answer and echo.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ApiMessage.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Json::StreamWriterBuilder writer;

  std::string errors;
  const Json::Value body = parseApiBody(text, errors);
  check(!text.empty() || body.isNull());
  if (!errors.empty()) check(body.isString() && body.asString() == text);
  Json::writeString(writer, body);

  const WebsocketRequest request = parseWebsocketMessage(text);
  check(request.valid || (request.route.empty() && request.message.isNull()));
  Json::writeString(writer, request.message);
  Json::writeString(writer, request.body);
  return 0;
}
