// Whatever parses as a STUN message must write out again and re-parse to the
// same message; the getters and the integrity check must cope with any
// attribute value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "p2p/base/stun_message.h"

using namespace cricket::internal;  // NOLINT: a fuzz target, not a header

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxStunMessageSize)
    return 0;
  const std::span<const uint8_t> bytes(data, size);
  const StunParseResult parsed = ParseStunMessage(bytes);
  if (!parsed.message)
    return 0;
  const StunMessage& message = *parsed.message;
  for (const uint16_t type :
       {STUN_ATTR_MAPPED_ADDRESS, STUN_ATTR_XOR_MAPPED_ADDRESS,
        STUN_ATTR_XOR_PEER_ADDRESS, STUN_ATTR_XOR_RELAYED_ADDRESS}) {
    message.GetAddress(type);
    message.GetAddresses(type);
  }
  message.GetErrorCode();
  message.GetUInt32(STUN_ATTR_LIFETIME);
  const auto key = LongTermCredentialKey("user", "realm", "pass");
  VerifyMessageIntegrity(bytes, message, key);

  const StunParseResult again = ParseStunMessage(message.Write());
  if (!again.message || again.message->type() != message.type() ||
      again.message->transaction_id() != message.transaction_id() ||
      again.message->attributes().size() != message.attributes().size()) {
    abort();
  }
  for (size_t i = 0; i < message.attributes().size(); ++i) {
    if (again.message->attributes()[i].type != message.attributes()[i].type ||
        again.message->attributes()[i].value != message.attributes()[i].value) {
      abort();
    }
  }
  return 0;
}
