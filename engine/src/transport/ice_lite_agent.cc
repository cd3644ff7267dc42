#include "transport/ice_lite_agent.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <utility>

#include "p2p/base/stun_message.h"
#include "rtc_base/checks.h"
#include "rtc_base/socket_address.h"

namespace webrtc::internal {
namespace {

using cricket::internal::StunMessage;

// RFC 8445 section 5.3: ice-char = ALPHA / DIGIT / "+" / "/", 64 characters,
// so one random byte masked to 6 bits picks one without bias.
constexpr char kIceChars[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(sizeof(kIceChars) - 1 == 64);
constexpr size_t kUfragLength = 8;  // 48 bits; at least 24 are needed
constexpr size_t kPwdLength = 24;   // 144 bits; at least 128 are needed

std::string RandomIceString(size_t length) {
  std::array<uint8_t, 32> random{};
  RTC_CHECK(length <= random.size());
  // Credentials guard every viewer's session: without a working generator
  // nothing safe can be made.
  RTC_CHECK(RAND_bytes(random.data(), static_cast<int>(length)) == 1)
      << "no secure random bytes for ICE credentials";
  std::string text(length, '\0');
  for (size_t i = 0; i < length; ++i)
    text[i] = kIceChars[random[i] & 0x3F];
  return text;
}

std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

rtc::SocketAddress ToSocketAddress(const UdpAddress& address) {
  sockaddr_storage storage{};
  std::copy_n(reinterpret_cast<const uint8_t*>(address.sockaddr_ptr()),
              address.sockaddr_length(), reinterpret_cast<uint8_t*>(&storage));
  rtc::SocketAddress result;
  result.FromSockAddr(storage);
  return result;
}

// Attributes a binding request may carry that we understand; any other in
// the comprehension-required range (below 0x8000) is refused with 420 (RFC
// 5389 section 7.3.1).
bool IsUnknownMandatory(uint16_t type) {
  switch (type) {
    case cricket::internal::STUN_ATTR_USERNAME:
    case cricket::internal::STUN_ATTR_MESSAGE_INTEGRITY:
    case cricket::internal::STUN_ATTR_PRIORITY:
    case cricket::internal::STUN_ATTR_USE_CANDIDATE:
      return false;
    default:
      return type < 0x8000;
  }
}

// An error answer. Authentication failures carry no MESSAGE-INTEGRITY (RFC
// 5389 section 10.1.2); every later error does, with the key that
// authenticated the request. ICE answers always end with FINGERPRINT.
std::vector<uint8_t> ErrorResponse(const StunMessage& request,
                                   int code,
                                   std::string_view integrity_key,
                                   std::span<const uint16_t> unknown = {}) {
  StunMessage response(cricket::internal::MakeStunType(
                           request.method(), cricket::internal::kStunError),
                       request.transaction_id());
  response.AddErrorCode(code, cricket::internal::StunErrorReason(code));
  if (!unknown.empty())
    response.AddUnknownAttributes(unknown);
  return response.Write(AsBytes(integrity_key), /*fingerprint=*/true);
}

}  // namespace

DatagramKind ClassifyDatagram(std::span<const uint8_t> data) {
  // RFC 7983 section 7: [0..3] STUN, [16..19] ZRTP, [20..63] DTLS,
  // [64..79] TURN channel, [128..191] RTP/RTCP.
  if (data.empty())
    return DatagramKind::kOther;
  const uint8_t first = data[0];
  if (first <= 3)
    return DatagramKind::kStun;
  if (first >= 20 && first <= 63)
    return DatagramKind::kDtls;
  if (first >= 128 && first <= 191)
    return DatagramKind::kRtpOrRtcp;
  return DatagramKind::kOther;
}

IceCredentials IceCredentials::Generate() {
  return IceCredentials{RandomIceString(kUfragLength),
                        RandomIceString(kPwdLength)};
}

IceLiteAgent::IceLiteAgent(IceCredentials local) : local_(std::move(local)) {}

void IceLiteAgent::SetRemoteCredentials(std::string ufrag, std::string pwd) {
  remote_ufrag_ = std::move(ufrag);
  remote_pwd_ = std::move(pwd);
  if (state_ == State::kNew)
    state_ = State::kChecking;
}

std::optional<std::string> IceLiteAgent::LocalUfragOfRequest(
    std::span<const uint8_t> stun) {
  const auto parsed = cricket::internal::ParseStunMessage(stun);
  if (!parsed.message ||
      parsed.message->type() != cricket::internal::STUN_BINDING_REQUEST) {
    return std::nullopt;
  }
  const auto username =
      parsed.message->GetByteString(cricket::internal::STUN_ATTR_USERNAME);
  if (!username)
    return std::nullopt;
  const size_t colon = username->find(':');
  if (colon == std::string_view::npos || colon == 0)
    return std::nullopt;
  return std::string(username->substr(0, colon));
}

bool IceLiteAgent::UsernameMatches(std::string_view username) const {
  // RFC 8445 section 7.2.2: "<receiver's ufrag>:<sender's ufrag>". Until the
  // answer is applied the sender's part is not known yet.
  const size_t colon = username.find(':');
  if (colon == std::string_view::npos ||
      username.substr(0, colon) != local_.ufrag) {
    return false;
  }
  return remote_ufrag_.empty() || username.substr(colon + 1) == remote_ufrag_;
}

// RFC 8445 section 7.3 (the controlled, lite side) over RFC 5389 sections 7.3
// and 10.1.2.
std::optional<std::vector<uint8_t>> IceLiteAgent::HandleStun(
    int socket_id,
    const UdpAddress& from,
    std::span<const uint8_t> data,
    int64_t now_ms) {
  if (state_ == State::kFailed || state_ == State::kClosed)
    return std::nullopt;
  // A FINGERPRINT that does not match fails the parse: silently dropped.
  const auto parsed = cricket::internal::ParseStunMessage(data);
  if (!parsed.message || parsed.message->IsLegacy())
    return std::nullopt;
  const StunMessage& request = *parsed.message;
  switch (request.message_class()) {
    case cricket::internal::kStunRequest:
      break;
    case cricket::internal::kStunSuccess:
    case cricket::internal::kStunError:
      HandleResponse(socket_id, from, data, request, now_ms);
      return std::nullopt;
    case cricket::internal::kStunIndication:
      return std::nullopt;  // keep-alives need no answer
  }

  const auto username =
      request.GetByteString(cricket::internal::STUN_ATTR_USERNAME);
  if (!username || !request.integrity_offset())
    return ErrorResponse(request, cricket::internal::STUN_ERROR_BAD_REQUEST,
                         {});
  if (!UsernameMatches(*username) || !cricket::internal::VerifyMessageIntegrity(
                                         data, request, AsBytes(local_.pwd))) {
    return ErrorResponse(request, cricket::internal::STUN_ERROR_UNAUTHORIZED,
                         {});
  }
  if (request.method() != cricket::internal::STUN_METHOD_BINDING) {
    return ErrorResponse(request, cricket::internal::STUN_ERROR_BAD_REQUEST,
                         local_.pwd);
  }
  std::vector<uint16_t> unknown;
  for (const auto& attribute : request.attributes()) {
    if (IsUnknownMandatory(attribute.type))
      unknown.push_back(attribute.type);
  }
  if (!unknown.empty()) {
    return ErrorResponse(request,
                         cricket::internal::STUN_ERROR_UNKNOWN_ATTRIBUTE,
                         local_.pwd, unknown);
  }
  // RFC 8445 section 7.3.1.1: a peer that is controlled too. A controlled
  // agent whose tie-breaker is not larger answers 487 so that the peer takes
  // the controlling role; a lite agent can never take it (section 6.1.1), so
  // it always answers 487.
  if (request.Find(cricket::internal::STUN_ATTR_ICE_CONTROLLED)) {
    return ErrorResponse(request, cricket::internal::STUN_ERROR_ROLE_CONFLICT,
                         local_.pwd);
  }

  AcceptCheck(
      socket_id, from,
      request.Find(cricket::internal::STUN_ATTR_USE_CANDIDATE) != nullptr,
      now_ms);

  StunMessage response(cricket::internal::STUN_BINDING_RESPONSE,
                       request.transaction_id());
  response.AddAddress(cricket::internal::STUN_ATTR_XOR_MAPPED_ADDRESS,
                      ToSocketAddress(from));
  return response.Write(AsBytes(local_.pwd), /*fingerprint=*/true);
}

void IceLiteAgent::AcceptCheck(int socket_id,
                               const UdpAddress& from,
                               bool use_candidate,
                               int64_t now_ms) {
  const SelectedPair pair{socket_id, from};
  RememberValidated(pair);
  state_ = State::kConnected;
  // Before any pair, the first valid one serves so that DTLS can start at
  // once: the handshake completes (and media starts) only if its flights
  // reach the peer there.
  if (!selected_) {
    Select(pair, now_ms);
    nominated_ = use_candidate;
    return;
  }
  if (selected_ == pair) {
    // Consent (RFC 7675) is per pair: checks on other pairs do not keep the
    // selected one alive.
    last_consent_ms_ = now_ms;
    nominated_ = nominated_ || use_candidate;
    return;
  }
  // The controlling peer decides (RFC 8445 section 7.3.1.5), including a
  // later nomination; but media moves only to a pair that proved it
  // receives, as the one in use did.
  if (use_candidate && !remote_pwd_.empty()) {
    validator_.Start(pair, remote_ufrag_ + ":" + local_.ufrag, remote_pwd_,
                     now_ms);
  }
}

void IceLiteAgent::HandleResponse(int socket_id,
                                  const UdpAddress& from,
                                  std::span<const uint8_t> data,
                                  const StunMessage& response,
                                  int64_t now_ms) {
  if (state_ != State::kConnected)
    return;
  const std::optional<SelectedPair> pending = validator_.pending();
  if (validator_.HandleResponse(socket_id, from, data, response, remote_pwd_) ==
      IcePathValidator::Outcome::kValidated) {
    Select(*pending, now_ms);
    nominated_ = true;
  }
}

void IceLiteAgent::Select(const SelectedPair& pair, int64_t now_ms) {
  selected_ = pair;
  last_consent_ms_ = now_ms;
}

std::optional<IcePathValidator::Request> IceLiteAgent::TakeDueRequest(
    int64_t now_ms) {
  if (state_ != State::kConnected)
    return std::nullopt;
  return validator_.TakeDue(now_ms);
}

std::optional<int64_t> IceLiteAgent::NextRequestMs() const {
  if (state_ != State::kConnected)
    return std::nullopt;
  return validator_.next_ms();
}

void IceLiteAgent::RememberValidated(const SelectedPair& pair) {
  if (std::find(validated_.begin(), validated_.end(), pair) !=
      validated_.end()) {
    return;
  }
  if (validated_.size() >= kMaxValidatedPairs) {
    // Forget the oldest pair that is not in use.
    const auto victim = std::find_if(
        validated_.begin(), validated_.end(),
        [this](const SelectedPair& old) { return old != selected_; });
    const UdpAddress remote = victim->remote;
    validated_.erase(victim);
    if (remote != pair.remote && !IsValidatedAddress(remote))
      forgotten_.push_back(remote);
  }
  validated_.push_back(pair);
}

void IceLiteAgent::ForgetAllValidated() {
  for (const SelectedPair& pair : validated_) {
    if (std::find(forgotten_.begin(), forgotten_.end(), pair.remote) ==
        forgotten_.end()) {
      forgotten_.push_back(pair.remote);
    }
  }
  validated_.clear();
}

std::vector<UdpAddress> IceLiteAgent::TakeForgottenAddresses() {
  return std::exchange(forgotten_, {});
}

bool IceLiteAgent::IsValidatedAddress(const UdpAddress& from) const {
  if (state_ == State::kFailed || state_ == State::kClosed)
    return false;
  return std::any_of(
      validated_.begin(), validated_.end(),
      [&from](const SelectedPair& pair) { return pair.remote == from; });
}

std::optional<IceLiteAgent::SelectedPair> IceLiteAgent::selected() const {
  if (state_ != State::kConnected)
    return std::nullopt;
  return selected_;
}

void IceLiteAgent::Tick(int64_t now_ms) {
  if (state_ == State::kConnected &&
      now_ms - last_consent_ms_ >= kConsentTimeoutMs) {
    state_ = State::kFailed;
    selected_.reset();
    validator_.Cancel();
    ForgetAllValidated();
  }
}

void IceLiteAgent::Close() {
  state_ = State::kClosed;
  selected_.reset();
  validator_.Cancel();
  ForgetAllValidated();
}

const char* IceLiteAgent::StateName(State state) {
  switch (state) {
    case State::kNew:
      return "new";
    case State::kChecking:
      return "checking";
    case State::kConnected:
      return "connected";
    case State::kFailed:
      return "failed";
    case State::kClosed:
      return "closed";
  }
  return "unknown";
}

}  // namespace webrtc::internal
