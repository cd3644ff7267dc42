// Any datagram handed to the ICE-lite agent: an answer, when there is one,
// must be a STUN message for the same transaction that ends with FINGERPRINT;
// a success must map the sender and carry our integrity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "p2p/base/stun_message.h"
#include "transport/ice_lite_agent.h"

using namespace cricket::internal;  // NOLINT: a fuzz target, not a header
using namespace webrtc::internal;   // NOLINT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxStunMessageSize)
    return 0;
  const std::span<const uint8_t> bytes(data, size);
  constexpr std::string_view kPwd = "fuzzpasswordfuzzpassword";
  IceLiteAgent agent(IceCredentials{"fuzz", std::string(kPwd)});
  agent.SetRemoteCredentials("peer", "peerpassword");
  const UdpAddress from = *UdpAddress::FromIpAndPort("198.18.0.2", 40000);
  IceLiteAgent::LocalUfragOfRequest(bytes);
  const auto answer = agent.HandleStun(1, from, bytes, 0);
  if (!answer)
    return 0;
  const StunParseResult request = ParseStunMessage(bytes);
  const StunParseResult response = ParseStunMessage(*answer);
  if (!request.message || !response.message ||
      !response.message->has_fingerprint() ||
      response.message->transaction_id() != request.message->transaction_id()) {
    abort();
  }
  if (response.message->type() == STUN_BINDING_RESPONSE) {
    const std::span<const uint8_t> key(
        reinterpret_cast<const uint8_t*>(kPwd.data()), kPwd.size());
    if (!VerifyMessageIntegrity(*answer, *response.message, key) ||
        response.message->GetAddress(STUN_ATTR_XOR_MAPPED_ADDRESS) !=
            rtc::SocketAddress("198.18.0.2", 40000) ||
        !agent.IsValidatedAddress(from)) {
      abort();
    }
  }
  return 0;
}
