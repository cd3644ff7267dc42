#include "rtc_base/socket_server.h"

namespace rtc {

// Until sockets are served, the default socket server only waits and wakes up.
std::unique_ptr<SocketServer> CreateDefaultSocketServer() {
  return std::make_unique<NullSocketServer>();
}

}  // namespace rtc
