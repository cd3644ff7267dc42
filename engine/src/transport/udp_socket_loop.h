#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "transport/udp_address.h"

namespace webrtc::internal {

// One thread serving the UDP sockets of the shared transport: every viewer's
// ICE, DTLS, SCTP, RTCP and media go through the same few sockets (one per
// local address) and the same thread, so that a viewer costs no thread, no
// socket and no poll of its own.
//
// Datagrams are read in batches (recvmmsg) and handed to the receive handler
// on the loop thread. Datagrams queued with Send() on the loop thread go out
// in batches (sendmmsg) when the current task or receive batch ends, or
// earlier when the batch is full. Tasks and timers run on the loop thread in
// order.
class UdpSocketLoop {
 public:
  struct LocalSocket {
    int id = 0;
    UdpAddress address;  // bound address and port
  };
  using ReceiveHandler = std::function<void(const LocalSocket& socket,
                                            const UdpAddress& from,
                                            std::span<const uint8_t> data)>;
  using TimerId = uint64_t;

  // Binds one socket per address (IPv4 or IPv6 literal), each on the first
  // free port of [min_port, max_port], starts the thread. Fails when no
  // address could be bound.
  static std::unique_ptr<UdpSocketLoop> Create(
      const std::vector<std::string>& addresses,
      int min_port,
      int max_port,
      ReceiveHandler handler,
      std::string* error);
  // Stops the thread (pending tasks are dropped) and closes the sockets.
  ~UdpSocketLoop();
  UdpSocketLoop(const UdpSocketLoop&) = delete;
  UdpSocketLoop& operator=(const UdpSocketLoop&) = delete;

  const std::vector<LocalSocket>& sockets() const;
  bool IsCurrent() const;

  // Any thread.
  void Post(std::function<void()> task);
  TimerId PostDelayed(int64_t delay_ms, std::function<void()> task);
  // Loop thread: a timer that has not run yet never runs.
  void Cancel(TimerId timer);

  // Loop thread: queues a copy of the datagram.
  void Send(int socket_id, const UdpAddress& to, std::span<const uint8_t> data);
  // Loop thread: sends what is queued now.
  void Flush();

  struct Counters {
    uint64_t datagrams_received = 0;
    uint64_t datagrams_sent = 0;
    uint64_t send_calls = 0;    // sendmmsg calls
    uint64_t send_dropped = 0;  // socket buffer full or send error
  };
  Counters counters() const;  // any thread
};

}  // namespace webrtc::internal
