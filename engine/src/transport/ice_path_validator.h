#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "transport/udp_address.h"

namespace cricket::internal {
class StunMessage;
}

namespace webrtc::internal {

// A candidate pair of the lite agent: the local socket and the peer's
// address.
struct IcePair {
  int socket_id = 0;
  UdpAddress remote;
  bool operator==(const IcePair& other) const = default;
};

// Proves that a peer's address receives before media is sent there. A
// binding request can come from any source (the source of a UDP datagram is
// easily forged), so a nomination alone says nothing about who gets the
// media. As consent freshness does (RFC 7675 section 5.1), we send our own
// binding request to the pair, signed with the peer's password and with a
// transaction id nobody can guess, and only its authenticated success
// response from that address proves the path.
//
// One validation runs at a time: a newer pair takes over the transmissions
// left to the running one, or starts a round of its own once the running one
// sent its last request. So every new nomination gets a request of its own,
// and whatever a peer nominates, a connection runs one round at a time:
// kTransmissions requests in 1.75 s. Used on the loop thread only, inside
// the agent.
class IcePathValidator {
 public:
  // RFC 5389 section 7.2.1 retransmission, shortened: a switch of path is
  // not worth waiting 39.5 s for. Sent at 0, 250, 750 and 1750 ms; given up
  // 2 s after the last.
  static constexpr int kTransmissions = 4;
  static constexpr int64_t kFirstTimeoutMs = 250;
  static constexpr int64_t kLastAnswerWaitMs = 2000;

  struct Request {
    IcePair pair;
    std::vector<uint8_t> bytes;
  };
  enum class Outcome { kNotOurs, kValidated, kRefused };

  IcePathValidator();

  // Starts proving `pair` with a request of `username` ("<remote ufrag>:<local
  // ufrag>") signed with `remote_pwd`, unless it is the one being proved.
  void Start(const IcePair& pair,
             const std::string& username,
             const std::string& remote_pwd,
             int64_t now_ms);
  void Cancel() { running_.reset(); }
  std::optional<IcePair> pending() const;

  // The request to send at `now_ms`, if one is due.
  std::optional<Request> TakeDue(int64_t now_ms);
  // When TakeDue has something to do next.
  std::optional<int64_t> next_ms() const;

  // A STUN response that arrived from `from` on `socket_id`. kValidated:
  // the pair that answered is proven (and no longer pending); kRefused: it
  // answered with an authenticated error.
  Outcome HandleResponse(int socket_id,
                         const UdpAddress& from,
                         std::span<const uint8_t> bytes,
                         const cricket::internal::StunMessage& response,
                         const std::string& remote_pwd);

 private:
  struct Running {
    IcePair pair;
    std::array<uint8_t, 16> transaction_id{};
    std::vector<uint8_t> request;
    int sent = 0;
    int64_t next_ms = 0;  // the next transmission, or the end
  };

  const uint64_t tie_breaker_;
  std::optional<Running> running_;
};

}  // namespace webrtc::internal
