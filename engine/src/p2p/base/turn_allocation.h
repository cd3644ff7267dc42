#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "p2p/base/stun_message.h"
#include "rtc_base/async_packet_socket.h"
#include "rtc_base/ip_address.h"
#include "rtc_base/socket_address.h"

namespace cricket::internal {

// One TURN allocation (RFC 5766 section 5): a UDP relay socket with its
// permissions and channel bindings. Data from permitted peers goes to the
// client as Data indications or ChannelData; data from the client goes out of
// the relay socket. Lives on the TURN server's thread; owned by the client's
// connection.
class TurnAllocation {
 public:
  static constexpr int64_t kPermissionLifetimeMs = 300 * 1000;
  static constexpr int64_t kChannelLifetimeMs = 600 * 1000;
  static constexpr size_t kMaxPermissions = 64;
  static constexpr size_t kMaxChannels = 64;

  // Sends one whole frame to the client.
  using ClientSender = std::function<void(std::span<const uint8_t>)>;
  enum class ChannelBindResult { kBound, kConflict, kFull };

  TurnAllocation(std::function<int64_t()> clock_ms,
                 std::unique_ptr<rtc::AsyncPacketSocket> relay_socket,
                 const rtc::SocketAddress& relayed_address,
                 std::string username,
                 ClientSender send_to_client);
  ~TurnAllocation();
  TurnAllocation(const TurnAllocation&) = delete;
  TurnAllocation& operator=(const TurnAllocation&) = delete;

  const rtc::SocketAddress& relayed_address() const { return relayed_address_; }
  const std::string& username() const { return username_; }
  int64_t expires_ms() const { return expires_ms_; }
  void set_expires_ms(int64_t expires_ms) { expires_ms_ = expires_ms; }

  // Installs or refreshes a permission for the peer's IP; false when the table
  // is full.
  bool AddPermission(const rtc::IPAddress& peer, int64_t now_ms);
  ChannelBindResult BindChannel(uint16_t channel,
                                const rtc::SocketAddress& peer,
                                int64_t now_ms);
  // Client data from a Send indication; dropped without a permission.
  void SendToPeer(const rtc::SocketAddress& peer,
                  std::span<const uint8_t> data,
                  int64_t now_ms);
  // Client data from a ChannelData message; dropped on an unbound channel.
  void SendOnChannel(uint16_t channel,
                     std::span<const uint8_t> data,
                     int64_t now_ms);
  // Forgets permissions and channels that have expired.
  void RemoveExpired(int64_t now_ms);
  // Packets relayed to peers and to the client, and packets dropped for want of
  // a permission.
  uint64_t packets_to_peers() const { return packets_to_peers_; }
  uint64_t packets_to_client() const { return packets_to_client_; }
  uint64_t packets_refused() const { return packets_refused_; }

 private:
  struct Channel {
    rtc::SocketAddress peer;
    int64_t expires_ms;
  };

  bool HasPermission(const rtc::IPAddress& peer, int64_t now_ms) const;
  void OnRelayPacket(std::span<const uint8_t> payload,
                     const rtc::SocketAddress& from);
  StunMessage::TransactionId NextTransactionId();

  const std::function<int64_t()> clock_ms_;
  std::unique_ptr<rtc::AsyncPacketSocket> relay_socket_;
  const rtc::SocketAddress relayed_address_;
  const std::string username_;
  const ClientSender send_to_client_;
  int64_t expires_ms_ = 0;
  std::map<rtc::IPAddress, int64_t> permissions_;  // peer IP -> expiry
  std::map<uint16_t, Channel> channels_;
  StunMessage::TransactionId next_transaction_id_{};
  std::vector<uint8_t> frame_;  // reused for each frame to the client
  uint64_t packets_to_peers_ = 0;
  uint64_t packets_to_client_ = 0;
  uint64_t packets_refused_ = 0;
};

}  // namespace cricket::internal
