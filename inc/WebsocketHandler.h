#pragma once

#include <CivetServer.h>
#include <json/json.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "HttpServerRequestHandler.h"

// The API over one WebSocket on "/ws": each text message {"request": route, "body": value} is
// answered by one text message with the route's answer as JSON. Fragmented messages are put
// together first; the only state per connection is such a message in progress.
class WebsocketHandler : public CivetWebSocketHandler {
 public:
  // The bound of a message, whole or fragmented: the same as for an HTTP request body. A larger
  // one closes the connection with 1009.
  static constexpr size_t kMaxMessageBytes = 1 << 20;

  explicit WebsocketHandler(const RouteTable& func);

  bool handleConnection(CivetServer* server, const struct mg_connection* conn) override;
  void handleReadyState(CivetServer* server, struct mg_connection* conn) override;
  bool handleData(CivetServer* server, struct mg_connection* conn, int bits, char* data,
                  size_t data_len) override;
  void handleClose(CivetServer* server, const struct mg_connection* conn) override;

 private:
  struct PartialMessage {
    int opcode = 0;
    std::string data;
  };

  void answerText(struct mg_connection* conn, std::string_view text);

  RouteTable m_routes;
  std::mutex m_partialMutex;
  std::map<const struct mg_connection*, PartialMessage> m_partial;
  Json::StreamWriterBuilder m_writerBuilder;
};
