#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "p2p/base/stun_message.h"
#include "transport/scoped_fd.h"
#include "transport/udp_address.h"

namespace webrtc::test {

// A STUN server on 127.0.0.1 that the test scripts: it hands over the binding
// requests it gets and sends what the test asks, or answers every request
// with an address chosen by the test (a NAT's view of the asking socket).
class FakeStunServer {
 public:
  struct Request {
    cricket::internal::StunMessage::TransactionId id{};
    internal::UdpAddress from;
  };

  FakeStunServer();
  ~FakeStunServer();
  FakeStunServer(const FakeStunServer&) = delete;
  FakeStunServer& operator=(const FakeStunServer&) = delete;

  const internal::UdpAddress& address() const { return address_; }

  // The next binding request, waiting at most `timeout`; nothing on time-out.
  std::optional<Request> NextRequest(std::chrono::milliseconds timeout);
  // Sends `bytes` to `to` from the server's socket.
  void Send(const internal::UdpAddress& to, std::span<const uint8_t> bytes);
  // From now on a thread answers every binding request with `mapped`.
  void AnswerEveryRequestWith(const internal::UdpAddress& mapped);

  // A binding success response carrying `mapped` in XOR-MAPPED-ADDRESS.
  static std::vector<uint8_t> BindingResponse(
      const cricket::internal::StunMessage::TransactionId& id,
      const internal::UdpAddress& mapped);

 private:
  internal::ScopedFd fd_;
  internal::UdpAddress address_;
  std::atomic<bool> stopping_{false};
  std::thread answering_;  // joined by the destructor
};

}  // namespace webrtc::test
