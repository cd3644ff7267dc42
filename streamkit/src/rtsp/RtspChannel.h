#pragma once

// The byte pipe that carries RTSP (and interleaved media) between client and server: either one
// TCP/TLS connection, or RTSP-over-HTTP tunnelling, where a GET connection carries everything from
// the server and a POST connection carries the client's bytes base64-encoded. Owned by the RTSP
// client, on the loop thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "rtsp/RtspUrl.h"
#include "rtsp/ServerConnection.h"

class UsageEnvironment;

namespace streamkit::rtsp {

class RtspChannel {
 public:
  struct Callbacks {
    std::function<void()> onReady;  // requests may now be sent
    std::function<void(std::span<const uint8_t>)> onData;
    std::function<void(const std::string& reason)> onFailure;
  };

  RtspChannel(UsageEnvironment& env, Callbacks callbacks, int verbosity);
  ~RtspChannel();
  RtspChannel(const RtspChannel&) = delete;
  RtspChannel& operator=(const RtspChannel&) = delete;

  // Starts connecting; tunnelPort != 0 selects HTTP tunnelling on that port. False with `error`
  // when that fails at once.
  bool open(const RtspUrl& url, uint16_t tunnelPort, std::string& error);
  bool isOpen() const { return m_state != State::kClosed; }
  bool isReady() const { return m_state == State::kReady; }
  bool isTunnelled() const { return m_post != nullptr; }
  bool send(std::string_view bytes);
  void close();
  std::string peerAddress() const;

 private:
  enum class State { kClosed, kConnecting, kAwaitingTunnel, kReady };

  void onGetConnected();
  void onGetData(std::span<const uint8_t> bytes);
  void onPostConnected();
  void fail(const std::string& reason);

  UsageEnvironment& m_env;
  Callbacks m_callbacks;
  int m_verbosity;
  State m_state = State::kClosed;
  RtspUrl m_url;
  std::string m_cookie;
  uint16_t m_tunnelPort = 0;
  std::string m_tunnelHead;  // the GET answer's head, until complete
  bool m_tunnelOpen = false;
  std::unique_ptr<ServerConnection> m_main;  // plain connection, or the tunnel's GET side
  std::unique_ptr<ServerConnection> m_post;  // tunnel only
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace streamkit::rtsp
