#include "WebsocketHandler.h"

#include <cstdio>
#include <iostream>
#include <memory>

#include "ApiMessage.h"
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
  const int opcode = bits & 0x0f;
  if (opcode == MG_WEBSOCKET_OPCODE_PING) {
    // RFC 6455 section 5.5.2: a Ping is answered by a Pong with the same application data.
    mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_PONG, data, data_len);
    return true;
  }
  if (opcode != MG_WEBSOCKET_OPCODE_TEXT) return true;

  const std::string_view text(data, data_len);
  const WebsocketRequest request = parseWebsocketMessage(text);
  if (!request.valid) RTC_LOG(LS_WARNING) << "Received unknown message:" << text;
  std::cout << Json::writeString(m_writerBuilder, request.message) << std::endl;

  std::string answer;
  const auto it = m_routes.find(request.route);
  if (it == m_routes.end()) {
    answer = mg_get_response_code_text(conn, 500);
  } else {
    const HttpResult result =
        callRoute(it->first, it->second, mg_get_request_info(conn), request.body);
    answer = Json::writeString(m_writerBuilder, std::get<2>(result));
  }
  mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, answer.data(), answer.size());
  return true;
}
