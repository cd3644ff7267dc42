#include "WebsocketHandler.h"

#include <cstdio>
#include <iostream>
#include <memory>

#include "rtc_base/logging.h"

WebsocketHandler::WebsocketHandler(const RouteTable& func) : m_routes(func) {}

bool WebsocketHandler::handleConnection(CivetServer* /*server*/,
                                        const struct mg_connection* /*conn*/) {
  RTC_LOG(LS_INFO) << "WS connected";
  return true;
}

void WebsocketHandler::handleReadyState(CivetServer* /*server*/, struct mg_connection* /*conn*/) {
  RTC_LOG(LS_INFO) << "WS ready";
}

void WebsocketHandler::handleClose(CivetServer* /*server*/, const struct mg_connection* /*conn*/) {
  RTC_LOG(LS_INFO) << "WS closed";
}

bool WebsocketHandler::handleData(CivetServer* /*server*/, struct mg_connection* conn, int bits,
                                  char* data, size_t data_len) {
  std::printf("WS got %lu bytes\n", static_cast<unsigned long>(data_len));
  std::fflush(stdout);
  if ((bits & 0x0f) != MG_WEBSOCKET_OPCODE_TEXT) return true;

  const std::string text(data, data_len);
  Json::Value value;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) {
    RTC_LOG(LS_WARNING) << "Received unknown message:" << text;
  }
  std::cout << Json::writeString(m_writerBuilder, value) << std::endl;

  std::string route;
  if (value.isObject()) {
    const Json::Value& request = value.get("request", Json::Value());
    if (request.isString() || request.isNumeric() || request.isBool()) route = request.asString();
  }

  std::string answer;
  const auto it = m_routes.find(route);
  if (it == m_routes.end()) {
    answer = mg_get_response_code_text(conn, 500);
  } else {
    const Json::Value body = value.get("body", Json::Value(""));
    const HttpResult result = it->second(mg_get_request_info(conn), body);
    answer = Json::writeString(m_writerBuilder, std::get<2>(result));
  }
  mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, answer.data(), answer.size());
  return true;
}
