#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "transport/ice_lite_agent.h"
#include "transport/udp_address.h"

namespace webrtc::internal {

// The checks of peers that have one of our offers but whose answer has not
// reached us yet. A peer checks as soon as it has our offer and its own
// answer, and its answer may take seconds to come back through the
// application. Its checks name our ufrag first and are signed with our
// password, so they are verified and answered without the peer's
// credentials (an agent of the offer's own, in its state before the answer);
// the last check of each source is kept, as the peer's candidate, for the
// connection made once the answer came. That connection replays them, and its
// agent takes only those whose sender ufrag the answer names. The DTLS a
// source sends once its check got through (the peer's first flight) is kept
// too, so that the handshake need not wait for the peer to send it again.
//
// Bounded: kMaxSources sources and kMaxDatagrams DTLS datagrams per offer,
// each at most a received datagram. Used on the loop thread only; owned by
// the transport's hub.
class EarlyCheckTable {
 public:
  static constexpr size_t kMaxSources = 8;
  static constexpr size_t kMaxDatagrams = 4;

  // A datagram from a peer, as it came.
  struct Datagram {
    int socket_id = 0;
    UdpAddress from;
    std::vector<uint8_t> bytes;
  };
  // What an offer received before its connection started: one check per
  // source (its last nomination, or else its last check), in the order the
  // sources first checked, then the DTLS datagrams in the order they came.
  struct Early {
    std::vector<Datagram> checks;
    std::vector<Datagram> dtls;
  };

  EarlyCheckTable() = default;
  EarlyCheckTable(const EarlyCheckTable&) = delete;
  EarlyCheckTable& operator=(const EarlyCheckTable&) = delete;

  // Checks naming `local.ufrag` are answered from now on.
  void Expect(const IceCredentials& local);
  // No longer, and what was kept is dropped.
  void Withdraw(const std::string& ufrag);
  bool Expects(const std::string& ufrag) const;
  size_t size() const { return offers_.size(); }

  // A binding request naming `ufrag`, which Expects: the answer to send, if
  // any (the agent's, see IceLiteAgent::HandleStun). A valid one is kept.
  std::optional<std::vector<uint8_t>> HandleCheck(const std::string& ufrag,
                                                  int socket_id,
                                                  const UdpAddress& from,
                                                  std::span<const uint8_t> data,
                                                  int64_t now_ms);
  // A DTLS datagram that no connection takes: kept when it comes from a
  // source that checked.
  void HoldDtls(int socket_id,
                const UdpAddress& from,
                std::span<const uint8_t> data);
  // What the offer of `ufrag` kept; it is no longer expected.
  std::optional<Early> Take(const std::string& ufrag);

 private:
  struct Offer {
    explicit Offer(const IceCredentials& local) : agent(local) {}
    IceLiteAgent agent;
    std::vector<Datagram> checks;
    std::vector<bool> nominations;  // whether checks[i] is one
    std::deque<Datagram> dtls;
  };
  void Keep(const std::string& ufrag,
            Offer& offer,
            int socket_id,
            const UdpAddress& from,
            std::span<const uint8_t> data);
  void ForgetSources(const std::string& ufrag, const Offer& offer);

  std::unordered_map<std::string, Offer> offers_;
  // The offer each kept source checked (its last one).
  std::unordered_map<UdpAddress, std::string, UdpAddressHash> offer_of_source_;
};

}  // namespace webrtc::internal
