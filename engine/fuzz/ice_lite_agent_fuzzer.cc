// Datagrams handed to one ICE-lite agent from a handful of addresses. Each
// step is a flags byte, the sender's index, a time step in seconds and the
// datagram (two bytes of length first):
//   0x01 MESSAGE-INTEGRITY is recomputed with the agent's password and
//   0x02 FINGERPRINT is recomputed after mutation, so that mutated checks
//        still pass authentication and reach acceptance, 420 and 487
//   0x04 the agent's consent timer runs after the step
// An answer, when there is one, must be a STUN message for the same
// transaction that ends with FINGERPRINT; a success must map the sender and
// carry our integrity; forgotten addresses must no longer be validated.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "p2p/base/stun_message.h"
#include "transport/ice_lite_agent.h"

using namespace cricket::internal;  // NOLINT: a fuzz target, not a header
using namespace webrtc::internal;   // NOLINT

namespace {

constexpr std::string_view kPwd = "fuzzpasswordfuzzpassword";
constexpr int kMaxSteps = 32;
// More than the agent remembers, so that old pairs are pushed out.
constexpr int kSenders = 20;
constexpr size_t kHeaderSize = 20;
constexpr size_t kIntegritySize = 20;
constexpr uint32_t kFingerprintXor = 0x5354554e;

void SetLength(std::vector<uint8_t>& message, size_t end) {
  const size_t length = end - kHeaderSize;
  message[2] = static_cast<uint8_t>(length >> 8);
  message[3] = static_cast<uint8_t>(length);
}

// Rewrites the MESSAGE-INTEGRITY and FINGERPRINT values (where the message
// has them in their usual place) as a sender that knows the password would.
void Reseal(std::vector<uint8_t>& message, bool integrity, bool fingerprint) {
  if (message.size() < kHeaderSize)
    return;
  std::optional<size_t> integrity_at;
  std::optional<size_t> fingerprint_at;
  for (size_t at = kHeaderSize; at + 4 <= message.size();) {
    const uint16_t type = static_cast<uint16_t>(message[at] << 8 | message[at + 1]);
    const size_t length = static_cast<size_t>(message[at + 2] << 8 | message[at + 3]);
    if (type == STUN_ATTR_MESSAGE_INTEGRITY && length == kIntegritySize &&
        at + 4 + length <= message.size() && !integrity_at) {
      integrity_at = at;
    } else if (type == STUN_ATTR_FINGERPRINT && length == 4 &&
               at + 8 <= message.size()) {
      fingerprint_at = at;
      break;
    }
    at += 4 + ((length + 3) & ~size_t{3});
  }
  if (integrity && integrity_at) {
    const size_t end = *integrity_at + 4 + kIntegritySize;
    const uint8_t saved[2] = {message[2], message[3]};
    SetLength(message, end);
    unsigned int mac_length = 0;
    HMAC(EVP_sha1(), kPwd.data(), static_cast<int>(kPwd.size()),
         message.data(), *integrity_at, message.data() + *integrity_at + 4,
         &mac_length);
    message[2] = saved[0];
    message[3] = saved[1];
  }
  if (fingerprint && fingerprint_at) {
    SetLength(message, *fingerprint_at + 8);
    const uint32_t crc =
        Crc32(std::span<const uint8_t>(message).first(*fingerprint_at)) ^
        kFingerprintXor;
    for (int i = 0; i < 4; ++i)
      message[*fingerprint_at + 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  }
}

UdpAddress Sender(int index) {
  return *UdpAddress::FromIpAndPort("198.18.0." + std::to_string(2 + index),
                                    40000);
}

void CheckAnswer(const IceLiteAgent& agent, const UdpAddress& from,
                 std::span<const uint8_t> request_bytes,
                 const std::vector<uint8_t>& answer) {
  const StunParseResult request = ParseStunMessage(request_bytes);
  const StunParseResult response = ParseStunMessage(answer);
  if (!request.message || !response.message ||
      !response.message->has_fingerprint() ||
      response.message->transaction_id() != request.message->transaction_id()) {
    abort();
  }
  if (response.message->type() == STUN_BINDING_RESPONSE &&
      (!VerifyMessageIntegrity(answer, *response.message, fuzz::AsBytes(kPwd)) ||
       response.message->GetAddress(STUN_ATTR_XOR_MAPPED_ADDRESS) !=
           rtc::SocketAddress(from.ip(), from.port()) ||
       !agent.IsValidatedAddress(from))) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8 * kMaxStunMessageSize)
    return 0;
  fuzz::FuzzInput input(data, size);
  IceLiteAgent agent(IceCredentials{"fuzz", std::string(kPwd)});
  agent.SetRemoteCredentials("peer", "peerpassword");
  int64_t now_ms = 0;
  for (int step = 0; step < kMaxSteps && !input.empty(); ++step) {
    const uint8_t flags = input.TakeByte();
    const UdpAddress from = Sender(input.TakeByte() % kSenders);
    now_ms += int64_t{input.TakeByte()} * 1000;
    const std::span<const uint8_t> bytes = input.TakeLengthPrefixed();
    std::vector<uint8_t> message(bytes.begin(), bytes.end());
    Reseal(message, flags & 0x01, flags & 0x02);
    IceLiteAgent::LocalUfragOfRequest(message);
    if (const auto answer = agent.HandleStun(step % 2, from, message, now_ms))
      CheckAnswer(agent, from, message, *answer);
    if (flags & 0x04)
      agent.Tick(now_ms);
    for (const UdpAddress& forgotten : agent.TakeForgottenAddresses()) {
      if (agent.IsValidatedAddress(forgotten))
        abort();
    }
    if (const auto selected = agent.selected();
        selected && !agent.IsValidatedAddress(selected->remote)) {
      abort();
    }
  }
  return 0;
}
