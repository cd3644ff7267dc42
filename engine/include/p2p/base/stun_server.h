#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "rtc_base/async_udp_socket.h"

namespace cricket {

namespace internal {
class StunMessage;
}  // namespace internal

// A STUN server (RFC 5389) on one UDP socket: answers Binding requests with the
// address the request came from. Lives on the thread of its socket, whose
// message loop serves it.
class StunServer {
 public:
  // Takes ownership of the socket.
  explicit StunServer(rtc::AsyncUDPSocket* socket);
  virtual ~StunServer();
  StunServer(const StunServer&) = delete;
  StunServer& operator=(const StunServer&) = delete;

 protected:
  void OnPacket(rtc::AsyncPacketSocket* socket,
                std::span<const uint8_t> payload,
                const rtc::SocketAddress& from);
  void OnBindingRequest(const internal::StunMessage& request,
                        const rtc::SocketAddress& from);
  void SendErrorResponse(const internal::StunMessage& request,
                         const rtc::SocketAddress& from,
                         int code);
  void SendResponse(const internal::StunMessage& response,
                    const rtc::SocketAddress& to);

 private:
  std::unique_ptr<rtc::AsyncUDPSocket> socket_;
};

}  // namespace cricket
