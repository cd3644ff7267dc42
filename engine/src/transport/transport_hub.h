#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "transport/dtls_certificate.h"
#include "transport/early_check_table.h"
#include "transport/reflexive_address_discovery.h"
#include "transport/stun_error_limiter.h"
#include "transport/udp_address.h"
#include "transport/udp_socket_loop.h"

namespace webrtc::internal {

class TransportConnection;

// The loop-thread half of the shared transport: the socket loop, the process
// certificate and the tables that find the connection of each datagram (by
// the local ufrag a binding request names, then by every remote address its
// agent validated; before a connection of our offer starts, the checks
// naming its ufrag are answered here). It also runs the shared timers: the
// one-second tick (consent, sender reports) and the 10 ms SCTP timer while any
// association lives.
//
// Owned by SharedTransport; connections keep a weak reference so that a
// connection outliving the transport only finds it gone. The tables and the
// timers are used on the loop thread only.
class TransportHub {
 public:
  static constexpr int64_t kTickIntervalMs = 1000;
  static constexpr int64_t kSctpTimerIntervalMs = 10;

  static std::shared_ptr<TransportHub> Create(
      const std::vector<std::string>& addresses,
      int min_port,
      int max_port,
      std::string* error);
  // Closes every connection still registered, then stops the loop.
  ~TransportHub();
  TransportHub(const TransportHub&) = delete;
  TransportHub& operator=(const TransportHub&) = delete;

  UdpSocketLoop& loop() { return *loop_; }
  const std::shared_ptr<const DtlsCertificate>& certificate() const {
    return certificate_;
  }
  // The sockets' server-reflexive addresses. Its responses pass before the
  // datagrams of unknown addresses are dropped.
  ReflexiveAddressDiscovery& discovery() { return *discovery_; }

  // Runs `task` on the loop thread and waits for it (inline on the loop
  // thread). False when it could not run because the loop is stopping.
  bool BlockingCall(std::function<void()> task);

  // Loop thread.
  void Register(std::shared_ptr<TransportConnection> connection);
  // Removes the connection from every table.
  void Unregister(TransportConnection* connection);
  // Datagrams from `address` go to `connection` from now on (see
  // TransportConnection::HandleStun for who may take an address from whom).
  void MapAddress(const UdpAddress& address, TransportConnection* connection);
  // Whether a STUN error answer may go to `to` now (bounded per source).
  bool AllowErrorAnswer(const UdpAddress& to, int64_t now_ms);
  // Datagrams from `address` no longer go to `connection` (its agent forgot
  // the address); another connection that took it keeps it.
  void UnmapAddress(const UdpAddress& address, TransportConnection* connection);
  // Checks naming these credentials of one of our offers are answered and
  // kept until the connection made with them takes them (see
  // EarlyCheckTable), or until they are withdrawn.
  void ExpectEarlyChecks(const IceCredentials& local);
  void WithdrawEarlyChecks(const std::string& ufrag);
  std::optional<EarlyCheckTable::Early> TakeEarlyChecks(
      const std::string& ufrag);
  // SCTP associations alive; the 10 ms timer runs while there is any.
  void AssociationAdded();
  void AssociationRemoved();
  const UdpAddress* SocketAddress(int socket_id) const;
  TransportConnection* FindByAddress(const UdpAddress& from) const;

  size_t connection_count_for_testing() const { return by_ufrag_.size(); }

 private:
  TransportHub() = default;
  void OnDatagram(const UdpSocketLoop::LocalSocket& socket,
                  const UdpAddress& from,
                  std::span<const uint8_t> data);
  void AnswerEarlyCheck(const std::string& ufrag,
                        const UdpSocketLoop::LocalSocket& socket,
                        const UdpAddress& from,
                        std::span<const uint8_t> data,
                        int64_t now_ms);
  void ScheduleTick();
  void OnTick();
  void ScheduleSctpTimer();
  void OnSctpTimer();
  void CloseAll();

  std::shared_ptr<const DtlsCertificate> certificate_;
  std::unordered_map<std::string, std::shared_ptr<TransportConnection>>
      by_ufrag_;
  std::unordered_map<UdpAddress, TransportConnection*, UdpAddressHash>
      by_address_;
  // Set on the loop thread when the hub starts going away.
  bool stopping_ = false;
  int associations_ = 0;
  bool sctp_timer_armed_ = false;
  int64_t last_sctp_timer_ms_ = 0;
  StunErrorLimiter error_answers_;
  EarlyCheckTable early_checks_;
  // Outlives the loop: its timers hold a plain pointer to it.
  std::unique_ptr<ReflexiveAddressDiscovery> discovery_;
  // Last: stopped first, while the tables are still whole.
  std::unique_ptr<UdpSocketLoop> loop_;
};

}  // namespace webrtc::internal
