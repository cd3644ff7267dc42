#include "ApiMessage.h"

#include <memory>

namespace {

// The reader throws instead of failing on some inputs (nesting deeper than its stack limit);
// that is one more way for a text not to be JSON.
bool parseJson(std::string_view text, Json::Value& value, std::string* errors) {
  const Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  try {
    return reader->parse(text.data(), text.data() + text.size(), &value, errors);
  } catch (const Json::Exception& error) {
    value = Json::Value();
    if (errors != nullptr) *errors = error.what();
    return false;
  }
}

}  // namespace

Json::Value parseApiBody(std::string_view text, std::string& errors) {
  if (text.empty()) return Json::Value();
  Json::Value value;
  if (!parseJson(text, value, &errors)) return Json::Value(std::string(text));
  return value;
}

WebsocketRequest parseWebsocketMessage(std::string_view text) {
  WebsocketRequest request;
  request.valid = parseJson(text, request.message, nullptr);
  // A message that is not JSON names no route, even when its beginning could be read: a
  // truncated message is never acted on.
  if (!request.valid) {
    request.message = Json::Value();
    return request;
  }
  const Json::Value& message = request.message;
  if (message.isObject()) {
    const Json::Value& route = message["request"];  // const: a missing member is not added
    if (route.isString() || route.isNumeric() || route.isBool()) request.route = route.asString();
    request.body = message.get("body", Json::Value(""));
  }
  return request;
}
