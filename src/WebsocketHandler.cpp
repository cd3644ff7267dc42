/*
 * Receives WebSocket frames from CivetWeb, answers pings, and puts fragmented messages back
 * together per connection in m_partial, guarded by m_partialMutex. Each complete text message is
 * parsed, looked up in the route table given at construction, and answered on the same connection
 * with the JSON result of that route. A message that breaks the fragment order or grows past
 * kMaxMessageBytes closes the connection with the matching RFC 6455 close code. handleClose drops
 * whatever was buffered for a connection.
 */
#include "WebsocketHandler.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>

#include "ApiMessage.h"
#include "LogText.h"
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

// Drops any half-received message, so a later connection that reuses the same pointer does not
// inherit it.
void WebsocketHandler::handleClose(CivetServer* /*server*/, const struct mg_connection* conn) {
  RTC_LOG(LS_INFO) << "WS closed";
  const std::lock_guard<std::mutex> lock(m_partialMutex);
  m_partial.erase(conn);
}

namespace {

// Close codes of RFC 6455 section 7.4.1.
constexpr uint16_t kCloseProtocolError = 1002;
constexpr uint16_t kCloseMessageTooBig = 1009;

// The close payload is the code in big-endian order: 1009 becomes the bytes 0x03, 0xF1.
bool closeWith(struct mg_connection* conn, uint16_t code) {
  const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
  mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, payload, sizeof(payload));
  return false;  // CivetWeb closes the connection
}

}  // namespace

bool WebsocketHandler::handleData(CivetServer* /*server*/, struct mg_connection* conn, int bits,
                                  char* data, size_t data_len) {
  std::printf("WS got %lu bytes\n", static_cast<unsigned long>(data_len));
  std::fflush(stdout);
  // The low four bits of the first frame byte are the opcode; bit 0x80 is FIN.
  const int opcode = bits & 0x0f;
  if (opcode == MG_WEBSOCKET_OPCODE_PING) {
    // RFC 6455 section 5.5.2: a Ping is answered by a Pong with the same application data.
    mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_PONG, data, data_len);
    return true;
  }
  // Close and the other control opcodes from close upwards, other than ping, are acknowledged
  // without doing anything here.
  if (opcode >= MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return true;

  // RFC 6455 section 5.4: a message is a first frame (text or binary) and continuation frames up
  // to the one with FIN set; control frames may come in between (handled above).
  const bool fin = (bits & 0x80) != 0;
  std::string message;
  int messageOpcode = opcode;
  {
    const std::lock_guard<std::mutex> lock(m_partialMutex);
    const auto partial = m_partial.find(conn);
    // A continuation needs a message already started on this connection, and the total size is
    // checked before appending so that the buffer never passes kMaxMessageBytes.
    if (opcode == MG_WEBSOCKET_OPCODE_CONTINUATION) {
      if (partial == m_partial.end()) return closeWith(conn, kCloseProtocolError);
      if (partial->second.data.size() + data_len > kMaxMessageBytes) {
        m_partial.erase(partial);
        return closeWith(conn, kCloseMessageTooBig);
      }
      partial->second.data.append(data, data_len);
      if (!fin) return true;
      messageOpcode = partial->second.opcode;
      message = std::move(partial->second.data);
      m_partial.erase(partial);
    } else {
      // A new text or binary frame while another message is still unfinished breaks the fragment
      // order, so the pending part is dropped and the connection closed.
      if (partial != m_partial.end()) {
        m_partial.erase(partial);
        return closeWith(conn, kCloseProtocolError);
      }
      if (data_len > kMaxMessageBytes) return closeWith(conn, kCloseMessageTooBig);
      if (!fin) {
        m_partial[conn] = PartialMessage{opcode, std::string(data, data_len)};
        return true;
      }
      message.assign(data, data_len);
    }
  }
  // Only text messages get an answer; complete binary messages are dropped.
  if (messageOpcode == MG_WEBSOCKET_OPCODE_TEXT) answerText(conn, message);
  return true;
}

// An unknown route is answered with CivetWeb's text for status 500; a known one is run through
// callRoute, and the third element of its result is sent as JSON.
void WebsocketHandler::answerText(struct mg_connection* conn, std::string_view text) {
  const WebsocketRequest request = parseWebsocketMessage(text);
  if (!request.valid) RTC_LOG(LS_WARNING) << "Received unknown message:" << escapeForLog(text);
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
}
