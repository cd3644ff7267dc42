#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>

#include "rtc_base/socket.h"
#include "rtc_base/socket_address.h"

namespace rtc {

// Per-packet send options (room for DSCP and send-time hints; none are used
// yet).
struct PacketOptions {
  int packet_id = -1;
};

// A socket that moves whole packets. Lives on the thread of its socket server;
// the received packet callback runs there.
class AsyncPacketSocket {
 public:
  enum State {
    STATE_CLOSED,
    STATE_BINDING,
    STATE_BOUND,
    STATE_CONNECTING,
    STATE_CONNECTED
  };
  using ReceivedPacketCallback =
      std::function<void(AsyncPacketSocket* socket,
                         std::span<const uint8_t> payload,
                         const SocketAddress& from)>;

  virtual ~AsyncPacketSocket() = default;
  AsyncPacketSocket(const AsyncPacketSocket&) = delete;
  AsyncPacketSocket& operator=(const AsyncPacketSocket&) = delete;

  virtual SocketAddress GetLocalAddress() const = 0;
  virtual SocketAddress GetRemoteAddress() const = 0;
  virtual int Send(const void* data,
                   size_t size,
                   const PacketOptions& options) = 0;
  virtual int SendTo(const void* data,
                     size_t size,
                     const SocketAddress& address,
                     const PacketOptions& options) = 0;
  virtual int Close() = 0;
  virtual State GetState() const = 0;
  virtual int GetError() const = 0;
  virtual void SetError(int error) = 0;
  virtual int GetOption(Socket::Option option, int* value) = 0;
  virtual int SetOption(Socket::Option option, int value) = 0;

  // One receiver; registering again replaces it.
  void RegisterReceivedPacketCallback(ReceivedPacketCallback callback) {
    received_packet_callback_ = std::move(callback);
  }
  void DeregisterReceivedPacketCallback() {
    received_packet_callback_ = nullptr;
  }

 protected:
  AsyncPacketSocket() = default;
  void NotifyPacketReceived(std::span<const uint8_t> payload,
                            const SocketAddress& from) {
    if (received_packet_callback_)
      received_packet_callback_(this, payload, from);
  }

 private:
  ReceivedPacketCallback received_packet_callback_;
};

}  // namespace rtc
