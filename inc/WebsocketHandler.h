#pragma once

#include <CivetServer.h>
#include <json/json.h>

#include "HttpServerRequestHandler.h"

// The API over one WebSocket on "/ws": each text message {"request": route, "body": value} is
// answered by one text message with the route's answer as JSON. No state per connection.
class WebsocketHandler : public CivetWebSocketHandler {
 public:
  explicit WebsocketHandler(const RouteTable& func);

  bool handleConnection(CivetServer* server, const struct mg_connection* conn) override;
  void handleReadyState(CivetServer* server, struct mg_connection* conn) override;
  bool handleData(CivetServer* server, struct mg_connection* conn, int bits, char* data,
                  size_t data_len) override;
  void handleClose(CivetServer* server, const struct mg_connection* conn) override;

 private:
  RouteTable m_routes;
  Json::StreamWriterBuilder m_writerBuilder;
};
