#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transport/ice_path_validator.h"
#include "transport/udp_address.h"

namespace webrtc::internal {

// The first byte of a datagram tells what it carries (RFC 7983).
enum class DatagramKind { kStun, kDtls, kRtpOrRtcp, kOther };
DatagramKind ClassifyDatagram(std::span<const uint8_t> data);

struct IceCredentials {
  std::string ufrag;  // 8 characters of the ice-char set, secure random
  std::string pwd;    // 24 characters, secure random
  static IceCredentials Generate();
};

// The ICE agent of one connection in lite mode (RFC 8445 section 2.5): it has
// host candidates only, answers the peer's binding requests and takes the
// pair the controlling peer nominates. The first pair serves at once (the
// DTLS handshake, whose flights go there, proves that it receives before any
// media goes out); a later nomination of another pair is followed only once
// that pair answered a binding request of ours (IcePathValidator), the only
// requests this agent sends. Consent (RFC 7675): a connected agent fails
// when no valid request came on the selected pair for 30 s. Used on the loop
// thread only.
class IceLiteAgent {
 public:
  enum class State { kNew, kChecking, kConnected, kFailed, kClosed };
  static constexpr int64_t kConsentTimeoutMs = 30'000;

  explicit IceLiteAgent(IceCredentials local);

  const IceCredentials& local() const { return local_; }
  void SetRemoteCredentials(std::string ufrag, std::string pwd);

  // The local ufrag that a binding request names ("<local>:<remote>" in its
  // USERNAME), so that the transport finds the agent of a request from an
  // address it does not know yet.
  static std::optional<std::string> LocalUfragOfRequest(
      std::span<const uint8_t> stun);

  // A STUN datagram from `from` on socket `socket_id`. Returns the response
  // to send back, if any: a success with XOR-MAPPED-ADDRESS,
  // MESSAGE-INTEGRITY (local pwd) and FINGERPRINT for a valid binding
  // request; an error as RFC 5389 section 10.1.2 and RFC 8445 say (400
  // without USERNAME or MESSAGE-INTEGRITY, 401 for a wrong ufrag or bad
  // integrity, 420 for unknown mandatory attributes, 487 for a peer that is
  // controlled too); nothing for what must be dropped (not STUN, bad
  // FINGERPRINT, not a request, or an agent that failed or closed). A valid
  // request with USE-CANDIDATE selects its pair (once proven, see above);
  // before any nomination the first valid pair is used. The response to our
  // own request is taken here too, and answered with nothing.
  std::optional<std::vector<uint8_t>> HandleStun(int socket_id,
                                                 const UdpAddress& from,
                                                 std::span<const uint8_t> data,
                                                 int64_t now_ms);

  // Whether media, DTLS and RTCP from this address belong to this agent: an
  // address that sent a valid binding request (while not failed or closed).
  bool IsValidatedAddress(const UdpAddress& from) const;
  // Remote addresses that stopped being validated since the last call
  // (pushed out by newer pairs, consent lost, closed), so that the
  // transport stops routing their datagrams here.
  std::vector<UdpAddress> TakeForgottenAddresses();

  using SelectedPair = IcePair;
  // Where to send; nullopt before the first valid request and once failed or
  // closed (consent lost: nothing may be sent any more).
  std::optional<SelectedPair> selected() const;
  bool nominated() const { return nominated_; }

  // Our binding request to a nominated pair, when one is due at `now_ms`;
  // and when the next one may be.
  std::optional<IcePathValidator::Request> TakeDueRequest(int64_t now_ms);
  std::optional<int64_t> NextRequestMs() const;
  // The nominated pair waiting to prove itself.
  std::optional<SelectedPair> pending_pair() const {
    return validator_.pending();
  }

  // Checks consent; call about once a second.
  void Tick(int64_t now_ms);
  void Close();
  State state() const { return state_; }
  static const char* StateName(State state);

 private:
  // Distinct pairs remembered as validated; a peer has a handful of
  // candidates, so more only comes from a peer that keeps changing address.
  static constexpr size_t kMaxValidatedPairs = 16;

  bool UsernameMatches(std::string_view username) const;
  void AcceptCheck(int socket_id,
                   const UdpAddress& from,
                   bool use_candidate,
                   int64_t now_ms);
  void HandleResponse(int socket_id,
                      const UdpAddress& from,
                      std::span<const uint8_t> data,
                      const cricket::internal::StunMessage& response,
                      int64_t now_ms);
  void Select(const SelectedPair& pair, int64_t now_ms);
  void RememberValidated(const SelectedPair& pair);
  void ForgetAllValidated();

  IceCredentials local_;
  std::string remote_ufrag_;
  std::string remote_pwd_;
  State state_ = State::kNew;
  std::vector<SelectedPair> validated_;  // oldest first
  std::vector<UdpAddress> forgotten_;
  std::optional<SelectedPair> selected_;
  bool nominated_ = false;
  IcePathValidator validator_;
  // The last valid request on the selected pair (RFC 7675 consent).
  int64_t last_consent_ms_ = 0;
};

}  // namespace webrtc::internal
