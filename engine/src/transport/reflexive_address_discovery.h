#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "rtc_base/event.h"
#include "rtc_base/synchronization/mutex.h"
#include "transport/udp_address.h"
#include "transport/udp_socket_loop.h"

namespace webrtc::internal {

// A STUN server as configured: a host name or an IP literal, and a port.
struct StunServerAddress {
  std::string host;
  uint16_t port = 3478;
};

// The IPv4 addresses of the servers, each once (getaddrinfo: it may block,
// so never on the loop thread). A name that does not resolve is logged and
// skipped, and so is "0.0.0.0" (this host's own server).
std::vector<UdpAddress> ResolveStunServers(
    const std::vector<StunServerAddress>& servers);

// Finds the address under which the STUN servers see each IPv4 socket of the
// shared transport (its server-reflexive address, behind a NAT): a binding
// request goes from the socket itself to every server, retransmitted after
// 100, 200 and 400 ms and given up 800 ms after the last one; the first
// success whose transaction id, socket and server match gives the socket's
// address. Runs once, when the transport is made (no refresh: a NAT that
// forgets the mapping while nobody uses the socket is not followed).
//
// Start, HandleResponse and Stop run on the loop thread; mappings() and
// WaitUntilDone() on any thread.
class ReflexiveAddressDiscovery {
 public:
  struct Mapping {
    UdpAddress base;    // the bound socket
    UdpAddress mapped;  // as the server saw it
    bool operator==(const Mapping& other) const = default;
  };
  static constexpr std::array<int64_t, 4> kRetransmitDelaysMs = {100, 200,
                                                                 400, 800};

  explicit ReflexiveAddressDiscovery(UdpSocketLoop& loop);
  ~ReflexiveAddressDiscovery();
  ReflexiveAddressDiscovery(const ReflexiveAddressDiscovery&) = delete;
  ReflexiveAddressDiscovery& operator=(const ReflexiveAddressDiscovery&) =
      delete;

  // Loop thread, once: asks `servers` (IPv6 ones are skipped). With no
  // server the discovery is done at once.
  void Start(const std::vector<UdpAddress>& servers);
  // Loop thread: whether a request still waits for its response. Costs a
  // branch, for the datagram path.
  bool pending() const { return !transactions_.empty(); }
  // Loop thread: true when `data` is the response to a pending request, sent
  // by the server asked to the socket that asked (it is consumed then);
  // false for anything else, which the caller handles as usual.
  bool HandleResponse(const UdpSocketLoop::LocalSocket& socket,
                      const UdpAddress& from,
                      std::span<const uint8_t> data);
  // Loop thread: abandons what is pending (the transport is going away).
  void Stop();

  // Any thread: what was found so far (the candidates to add).
  std::vector<Mapping> mappings() const;
  // Any thread: every socket's answer, its own address included.
  std::vector<Mapping> answers() const;
  // Any thread: waits until every request got its answer or was given up,
  // at most `timeout_ms`. False on time-out.
  bool WaitUntilDone(int64_t timeout_ms);

 private:
  using TransactionId = std::array<uint8_t, 12>;
  struct Transaction {
    TransactionId id{};
    int socket_id = 0;
    UdpAddress base;
    UdpAddress server;
    size_t attempt = 0;  // requests sent so far, minus one
    UdpSocketLoop::TimerId timer = 0;
  };

  void Send(Transaction& transaction);
  void OnTimer(const TransactionId& id);
  std::vector<Transaction>::iterator Find(const TransactionId& id);
  // Records the socket's address and ends its transactions.
  void EndSocket(int socket_id, const UdpAddress& mapped);
  void EndTransaction(std::vector<Transaction>::iterator transaction);
  void FinishIfIdle();

  UdpSocketLoop& loop_;
  // Loop thread.
  std::vector<Transaction> transactions_;
  std::vector<int> answered_sockets_;
  bool started_ = false;
  bool stopped_ = false;

  mutable Mutex mutex_;
  std::vector<Mapping> answers_ RTC_GUARDED_BY(mutex_);
  rtc::Event done_{/*manual_reset=*/true, /*initially_signaled=*/false};
};

}  // namespace webrtc::internal
