#pragma once

// One TCP (optionally TLS) connection from the RTSP client to a server, driven by the event loop:
// a non-blocking connect, a TLS handshake when asked for, buffered writes and reads handed to the
// owner as they arrive. Lives on the loop thread of its environment; owned by the RTSP client.
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtsp/TlsSession.h"

class UsageEnvironment;

namespace streamkit::rtsp {

class ServerConnection {
 public:
  struct Callbacks {
    std::function<void()> onConnected;
    std::function<void(std::span<const uint8_t>)> onData;
    // The connection is gone (refused, reset, closed by the server); `reason` is for people.
    std::function<void(const std::string& reason)> onFailure;
  };

  ServerConnection(UsageEnvironment& env, Callbacks callbacks, int verbosity);
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // Resolves the host and starts connecting. False with `error` set when that fails at once.
  bool connect(const std::string& host, uint16_t port, bool tls, std::string& error);
  bool isOpen() const { return m_socket >= 0; }
  bool isConnected() const { return m_state == State::kConnected; }
  int socketNum() const { return m_socket; }

  // Queues bytes; they are written as the socket accepts them. False when the connection is
  // closed or its output queue is over its cap (a stalled server).
  bool send(std::string_view bytes);
  void close();

  // Address of the server as connected (for UDP transport towards it).
  const std::string& peerAddress() const { return m_peerAddress; }

 private:
  enum class State { kClosed, kConnecting, kHandshaking, kConnected };

  struct Address {
    sockaddr_storage storage;
    socklen_t length;
  };

  bool connectNext(std::string& error);
  void closeSocket();
  static void socketHandler(void* clientData, int mask);
  void onSocketEvent(int mask);
  void finishConnect();
  void continueHandshake();
  void readAvailable();
  void flush();
  void updateInterest();
  void fail(const std::string& reason);

  UsageEnvironment& m_env;
  Callbacks m_callbacks;
  int m_verbosity;
  int m_socket = -1;
  State m_state = State::kClosed;
  bool m_tlsWantsWrite = false;
  std::string m_serverName;
  std::vector<Address> m_addresses;
  size_t m_nextAddress = 0;
  uint16_t m_port = 0;
  bool m_useTls = false;
  std::string m_peerAddress;
  std::unique_ptr<TlsSession> m_tls;
  std::string m_output;
  // Cleared by the destructor so that a handler can tell that a callback destroyed us.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace streamkit::rtsp
