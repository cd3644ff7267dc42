/*
 * Holds the state of one TURN allocation: a relay socket, permissions keyed by peer IP, and
 * channels keyed by number, each with an expiry time in milliseconds. Client traffic goes out
 * through SendToPeer or SendOnChannel, which check against a time the caller supplies. Peer
 * traffic arrives through OnRelayPacket, which reads clock_ms_ and frames it as ChannelData when a
 * live channel matches, else as a Data indication. Expired entries are pruned only when
 * AddPermission adds a new peer, and counters track packets relayed each way and refused.
 */
#include "p2p/base/turn_allocation.h"

#include <openssl/rand.h>

#include "p2p/base/byte_io.h"
#include "p2p/base/turn_framing.h"
#include "rtc_base/logging.h"

namespace cricket::internal {

TurnAllocation::TurnAllocation(
    std::function<int64_t()> clock_ms,
    std::unique_ptr<rtc::AsyncPacketSocket> relay_socket,
    const rtc::SocketAddress& relayed_address,
    std::string username,
    ClientSender send_to_client)
    : clock_ms_(std::move(clock_ms)),
      relay_socket_(std::move(relay_socket)),
      relayed_address_(relayed_address),
      username_(std::move(username)),
      send_to_client_(std::move(send_to_client)) {
  // Indications need ids that differ, not secret ones: a random start, then a
  // counter.
  RAND_bytes(next_transaction_id_.data(),
             static_cast<int>(next_transaction_id_.size()));
  // Overwrites the first 4 random bytes with the cookie, so the ids read as non-legacy.
  WriteBE32(next_transaction_id_.data(), kStunMagicCookie);
  // The callback holds this; the destructor deregisters it before the owned socket is destroyed.
  relay_socket_->RegisterReceivedPacketCallback(
      [this](rtc::AsyncPacketSocket*, std::span<const uint8_t> payload,
             const rtc::SocketAddress& from) { OnRelayPacket(payload, from); });
}

TurnAllocation::~TurnAllocation() {
  relay_socket_->DeregisterReceivedPacketCallback();
}

bool TurnAllocation::HasPermission(const rtc::IPAddress& peer,
                                   int64_t now_ms) const {
  const auto it = permissions_.find(peer);
  // Permission is by IP alone, for any port, and lapses once now reaches the expiry.
  return it != permissions_.end() && it->second > now_ms;
}

bool TurnAllocation::AddPermission(const rtc::IPAddress& peer, int64_t now_ms) {
  auto it = permissions_.find(peer);
  // A new peer first prunes expired entries and is then refused at kMaxPermissions; an existing
  // one is refreshed without that check.
  if (it == permissions_.end()) {
    RemoveExpired(now_ms);
    if (permissions_.size() >= kMaxPermissions)
      return false;
    it = permissions_.emplace(peer, 0).first;
  }
  it->second = now_ms + kPermissionLifetimeMs;
  return true;
}

TurnAllocation::ChannelBindResult TurnAllocation::BindChannel(
    uint16_t channel,
    const rtc::SocketAddress& peer,
    int64_t now_ms) {
  // RFC 5766 section 11.2: a channel stays with one peer, and a peer with one
  // channel.
  for (const auto& [number, bound] : channels_) {
    // Conflict arises when exactly one of number and peer matches. With 0x4000 bound to A, binding
    // 0x4000 to B or 0x4001 to A fails, while 0x4000 to A refreshes. Expired but unpruned channels
    // still count here.
    if ((number == channel) != (bound.peer == peer))
      return ChannelBindResult::kConflict;
  }
  // Only a new channel number counts against kMaxChannels.
  if (channels_.find(channel) == channels_.end() &&
      channels_.size() >= kMaxChannels) {
    return ChannelBindResult::kFull;
  }
  // Binding also installs or refreshes the peer's IP permission; if that fails, the channel map is
  // left unchanged.
  if (!AddPermission(peer.ipaddr(), now_ms))
    return ChannelBindResult::kFull;
  channels_[channel] = Channel{peer, now_ms + kChannelLifetimeMs};
  return ChannelBindResult::kBound;
}

void TurnAllocation::SendToPeer(const rtc::SocketAddress& peer,
                                std::span<const uint8_t> data,
                                int64_t now_ms) {
  if (!HasPermission(peer.ipaddr(), now_ms)) {
    ++packets_refused_;
    return;
  }
  // A send the socket rejects is counted in neither counter.
  if (relay_socket_->SendTo(data.data(), data.size(), peer,
                            rtc::PacketOptions()) >= 0) {
    ++packets_to_peers_;
  }
}

void TurnAllocation::SendOnChannel(uint16_t channel,
                                   std::span<const uint8_t> data,
                                   int64_t now_ms) {
  const auto it = channels_.find(channel);
  // A channel past its expiry is refused even if it has not been pruned yet.
  if (it == channels_.end() || it->second.expires_ms <= now_ms) {
    ++packets_refused_;
    return;
  }
  SendToPeer(it->second.peer, data, now_ms);
}

void TurnAllocation::RemoveExpired(int64_t now_ms) {
  std::erase_if(permissions_,
                [now_ms](const auto& entry) { return entry.second <= now_ms; });
  std::erase_if(channels_, [now_ms](const auto& entry) {
    return entry.second.expires_ms <= now_ms;
  });
}

void TurnAllocation::OnRelayPacket(std::span<const uint8_t> payload,
                                   const rtc::SocketAddress& from) {
  const int64_t now_ms = clock_ms_();
  // RFC 5766 section 10.3: without a permission for its IP, a peer's packet is
  // dropped.
  if (!HasPermission(from.ipaddr(), now_ms)) {
    ++packets_refused_;
    return;
  }
  // frame_ is a reused buffer; clearing it lets the empty check below tell whether a channel
  // matched.
  frame_.clear();
  for (const auto& [number, channel] : channels_) {
    // Matches the full peer address, IP and port, whereas the permission check uses the IP only.
    if (channel.peer == from && channel.expires_ms > now_ms) {
      AppendChannelData(number, payload, &frame_);
      break;
    }
  }
  if (frame_.empty()) {
    StunMessage indication(TURN_DATA_INDICATION, NextTransactionId());
    indication.AddAddress(STUN_ATTR_XOR_PEER_ADDRESS, from);
    indication.AddAttribute(STUN_ATTR_DATA, payload);
    frame_ = indication.Write();
    if (frame_.empty())
      return;  // too large to fit in a STUN message
  }
  send_to_client_(frame_);
  ++packets_to_client_;
}

StunMessage::TransactionId TurnAllocation::NextTransactionId() {
  // Counts in the last 8 bytes; the cookie stays in the first 4.
  for (size_t i = next_transaction_id_.size(); i-- > 8;) {
    // Big-endian increment with carry over bytes 15 down to 8: ...00 FF becomes ...01 00. Bytes 4
    // to 7 keep their random start, and the first id handed out is the random value plus one.
    if (++next_transaction_id_[i] != 0)
      break;
  }
  return next_transaction_id_;
}

}  // namespace cricket::internal
