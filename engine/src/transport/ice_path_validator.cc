#include "transport/ice_path_validator.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "p2p/base/stun_message.h"
#include "rtc_base/checks.h"

namespace webrtc::internal {
namespace {

namespace stun = cricket::internal;

// RFC 8445 section 5.1.2.1 for a peer-reflexive candidate (type preference
// 110), the highest local preference, component 1: what the peer would learn
// of us from this request.
constexpr uint32_t kRequestPriority = (110u << 24) | (0xFFFFu << 8) | 255u;

void SecureRandom(std::span<uint8_t> out) {
  // The transaction id is what keeps a forger from answering for an address
  // it does not own: without a working generator nothing safe can be sent.
  RTC_CHECK(RAND_bytes(out.data(), static_cast<int>(out.size())) == 1)
      << "no secure random bytes for a STUN transaction";
}

uint64_t RandomTieBreaker() {
  std::array<uint8_t, 8> bytes{};
  SecureRandom(bytes);
  uint64_t value = 0;
  for (const uint8_t byte : bytes)
    value = (value << 8) | byte;
  return value;
}

std::span<const uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

IcePathValidator::IcePathValidator() : tie_breaker_(RandomTieBreaker()) {}

void IcePathValidator::Start(const IcePair& pair,
                             const std::string& username,
                             const std::string& remote_pwd,
                             int64_t now_ms) {
  if (running_ && running_->pair == pair)
    return;
  Running next;
  next.pair = pair;
  // RFC 5389 section 6: the magic cookie, then 96 random bits.
  const uint32_t cookie = stun::kStunMagicCookie;
  for (int i = 0; i < 4; ++i)
    next.transaction_id[i] = static_cast<uint8_t>(cookie >> (24 - 8 * i));
  SecureRandom(std::span(next.transaction_id).subspan(4));
  // RFC 8445 section 7.1.2: a check from the controlled side. A lite agent
  // never nominates, so no USE-CANDIDATE.
  stun::StunMessage request(stun::STUN_BINDING_REQUEST, next.transaction_id);
  request.AddByteString(stun::STUN_ATTR_USERNAME, username);
  request.AddUInt32(stun::STUN_ATTR_PRIORITY, kRequestPriority);
  request.AddUInt64(stun::STUN_ATTR_ICE_CONTROLLED, tie_breaker_);
  next.request = request.Write(AsBytes(remote_pwd), /*fingerprint=*/true);
  if (running_ && running_->sent < kTransmissions) {
    // The newer pair takes over what is left of the running round.
    next.sent = running_->sent;
    next.next_ms = running_->next_ms;
  } else {
    // A round that sent its last request only waits for its answer: the
    // newer pair gets a round of its own, which starts no sooner than the
    // last one sent everything.
    next.next_ms = now_ms;
  }
  running_ = std::move(next);
}

std::optional<IcePair> IcePathValidator::pending() const {
  if (!running_)
    return std::nullopt;
  return running_->pair;
}

std::optional<IcePathValidator::Request> IcePathValidator::TakeDue(
    int64_t now_ms) {
  if (!running_ || now_ms < running_->next_ms)
    return std::nullopt;
  if (running_->sent >= kTransmissions) {
    running_.reset();  // never answered
    return std::nullopt;
  }
  // The wait doubles after each transmission; after the last one it is the
  // time left for an answer.
  ++running_->sent;
  running_->next_ms = now_ms + (running_->sent < kTransmissions
                                    ? kFirstTimeoutMs << (running_->sent - 1)
                                    : kLastAnswerWaitMs);
  return Request{running_->pair, running_->request};
}

std::optional<int64_t> IcePathValidator::next_ms() const {
  if (!running_)
    return std::nullopt;
  return running_->next_ms;
}

IcePathValidator::Outcome IcePathValidator::HandleResponse(
    int socket_id,
    const UdpAddress& from,
    std::span<const uint8_t> bytes,
    const stun::StunMessage& response,
    const std::string& remote_pwd) {
  // RFC 8445 section 7.2.5.2.1: the response must come from where the
  // request went, to the socket it left from; RFC 5389 section 10.1.3: and
  // carry the integrity of the peer's password.
  if (!running_ || response.transaction_id() != running_->transaction_id ||
      running_->pair != IcePair{socket_id, from} ||
      response.method() != stun::STUN_METHOD_BINDING ||
      !response.integrity_offset() ||
      !stun::VerifyMessageIntegrity(bytes, response, AsBytes(remote_pwd))) {
    return Outcome::kNotOurs;
  }
  running_.reset();
  return response.message_class() == stun::kStunSuccess ? Outcome::kValidated
                                                        : Outcome::kRefused;
}

}  // namespace webrtc::internal
