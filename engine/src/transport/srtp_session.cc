/*
 * Wraps libsrtp2 into one-direction sessions that turn plain RTP and RTCP into SRTP and back, in
 * place. Create picks the local or the remote key and salt by direction, checks their length
 * against the profile, starts the library once per process and builds a session whose policy
 * accepts any SSRC. The vector calls and the span calls all funnel into one private Protect and
 * one private Unprotect, which check direction and length bounds before handing the bytes to
 * libsrtp. Without ENGINE_SRTP_OPENSSL the same methods exist, but Create always fails with an
 * error text.
 */
#include "transport/srtp_session.h"

#include <mutex>
#include <string>
#include <utility>

#ifdef ENGINE_SRTP_OPENSSL
#include <srtp2/srtp.h>
#endif

#include "rtc_base/logging.h"

namespace webrtc::internal {

#ifdef ENGINE_SRTP_OPENSSL

namespace {

// Smallest headers: RTP fixed header, RTCP header with the sender's SSRC.
constexpr size_t kMinRtpLength = 12;
constexpr size_t kMinRtcpLength = 8;
// Received packets never exceed a UDP datagram.
constexpr size_t kMaxPacketLength = 65535;
// Replay windows as long as browsers keep theirs: retransmissions arrive
// late.
constexpr unsigned long kReplayWindow = 1024;

// Runs srtp_init at most once per process; the outcome is kept, so a failed start is not retried
// and every later call returns the same answer.
bool InitializeSrtp() {
  static std::once_flag once;
  static bool initialized = false;
  std::call_once(once, [] {
    // The media library's srtp plug-in may have started the library first
    // (it shares this copy): a second srtp_init finds the crypto kernel
    // ready, and only refuses to register its debug module twice.
    const srtp_err_status_t status = srtp_init();
    initialized =
        status == srtp_err_status_ok || status == srtp_err_status_bad_param;
    if (!initialized)
      RTC_LOG(LS_ERROR) << "srtp_init failed with status " << status;
  });
  return initialized;
}

// RFC 5764 4.1.2: SRTCP keeps the 80-bit tag even where SRTP uses 32 bits.
void SetPolicies(SrtpProfile profile, srtp_policy_t* policy) {
  switch (profile) {
    case SrtpProfile::kAes128CmSha1_80:
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy->rtp);
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy->rtcp);
      return;
    case SrtpProfile::kAes128CmSha1_32:
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy->rtp);
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy->rtcp);
      return;
    case SrtpProfile::kAeadAes128Gcm:
      srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy->rtp);
      srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy->rtcp);
      return;
    case SrtpProfile::kAeadAes256Gcm:
      srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy->rtp);
      srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy->rtcp);
      return;
  }
}

}  // namespace

// Frees the libsrtp session when the owning unique_ptr goes, so the libsrtp session lives exactly
// as long as its SrtpSession.
void SrtpSession::SessionDeleter::operator()(srtp_ctx_t_* session) const {
  srtp_dealloc(session);
}

std::unique_ptr<SrtpSession> SrtpSession::Create(const SrtpKeyingMaterial& keys,
                                                 Direction direction,
                                                 std::string* error) {
  auto fail = [error](const std::string& reason) {
    if (error)
      *error = reason;
    return nullptr;
  };
  // An outbound session protects with the local key and salt, an inbound one unprotects with the
  // peer's; the other half of `keys` is ignored.
  const std::vector<uint8_t>& key_and_salt = direction == Direction::kOutbound
                                                 ? keys.local_key_and_salt
                                                 : keys.remote_key_and_salt;
  // Example: the AES_128_CM profiles need 16 + 14 = 30 bytes, AEAD_AES_256_GCM needs 32 + 12 = 44;
  // a vector of any other size is refused before libsrtp sees it.
  const size_t expected =
      SrtpMasterKeyLength(keys.profile) + SrtpMasterSaltLength(keys.profile);
  if (key_and_salt.size() != expected) {
    return fail("SRTP key and salt of " + std::to_string(key_and_salt.size()) +
                " bytes for " + SrtpProfileName(keys.profile) + " (need " +
                std::to_string(expected) + ")");
  }
  if (!InitializeSrtp())
    return fail("the SRTP library cannot start");

  srtp_policy_t policy{};
  SetPolicies(keys.profile, &policy);
  // A wildcard SSRC policy: libsrtp makes a stream for each new SSRC it meets, so one session
  // serves every stream of its direction.
  policy.ssrc.type =
      direction == Direction::kOutbound ? ssrc_any_outbound : ssrc_any_inbound;
  // libsrtp copies the key; it does not write through the pointer.
  policy.key = const_cast<unsigned char*>(key_and_salt.data());
  // On receive, packets up to 1024 indices behind the highest one seen still pass the replay
  // check.
  policy.window_size = kReplayWindow;
  // A packet resent after a NACK is the same packet again.
  policy.allow_repeat_tx = direction == Direction::kOutbound ? 1 : 0;
  policy.next = nullptr;
  srtp_t session = nullptr;
  const srtp_err_status_t status = srtp_create(&session, &policy);
  if (status != srtp_err_status_ok) {
    return fail("srtp_create failed with status " +
                std::to_string(static_cast<int>(status)));
  }
  return std::unique_ptr<SrtpSession>(new SrtpSession(
      std::unique_ptr<srtp_ctx_t_, SessionDeleter>(session), direction));
}

bool SrtpSession::Protect(std::span<uint8_t> buffer,
                          size_t* length,
                          PacketKind kind) {
  const size_t plain_length = *length;
  const size_t min_length =
      kind == PacketKind::kRtp ? kMinRtpLength : kMinRtcpLength;
  // Without MKI, libsrtp appends at most a 16-byte tag and, to SRTCP, the
  // 4-byte index: kMaxOverhead covers both.
  if (direction_ != Direction::kOutbound || plain_length < min_length ||
      plain_length > kMaxPacketLength ||
      buffer.size() < plain_length + kMaxOverhead) {
    return false;
  }
  // libsrtp takes the length as an int and rewrites it with the protected length; the 65535 cap
  // above keeps the cast in range, and the room check keeps libsrtp's writes inside `buffer`.
  int protected_length = static_cast<int>(plain_length);
  const srtp_err_status_t status =
      kind == PacketKind::kRtp
          ? srtp_protect(session_.get(), buffer.data(), &protected_length)
          : srtp_protect_rtcp(session_.get(), buffer.data(), &protected_length);
  if (status != srtp_err_status_ok)
    return false;
  *length = static_cast<size_t>(protected_length);
  return true;
}

bool SrtpSession::Unprotect(std::span<uint8_t> packet,
                            size_t* length,
                            PacketKind kind) {
  const size_t min_length =
      kind == PacketKind::kRtp ? kMinRtpLength : kMinRtcpLength;
  // The bounds apply to the protected packet as received; an outbound session never unprotects,
  // and a refusal here leaves `*length` as it was.
  if (direction_ != Direction::kInbound || packet.size() < min_length ||
      packet.size() > kMaxPacketLength) {
    return false;
  }
  // libsrtp authenticates and decrypts in place and lowers the length by the tag (and, for SRTCP,
  // the index); the span keeps its size, only `*length` marks the plain end.
  int plain_length = static_cast<int>(packet.size());
  const srtp_err_status_t status =
      kind == PacketKind::kRtp
          ? srtp_unprotect(session_.get(), packet.data(), &plain_length)
          : srtp_unprotect_rtcp(session_.get(), packet.data(), &plain_length);
  // Authentication and replay failures end here alike, with `*length` untouched.
  if (status != srtp_err_status_ok)
    return false;
  *length = static_cast<size_t>(plain_length);
  return true;
}

#else  // !ENGINE_SRTP_OPENSSL

// Create never returns an SrtpSession in this build, so none of these stubs ever has a session to
// act on.
void SrtpSession::SessionDeleter::operator()(srtp_ctx_t_*) const {}

std::unique_ptr<SrtpSession> SrtpSession::Create(const SrtpKeyingMaterial&,
                                                 Direction,
                                                 std::string* error) {
  if (error)
    *error = "this build has no SRTP library (libsrtp2 on OpenSSL)";
  return nullptr;
}

bool SrtpSession::Protect(std::span<uint8_t>, size_t*, PacketKind) {
  return false;
}

bool SrtpSession::Unprotect(std::span<uint8_t>, size_t*, PacketKind) {
  return false;
}

#endif  // ENGINE_SRTP_OPENSSL

SrtpSession::SrtpSession(std::unique_ptr<srtp_ctx_t_, SessionDeleter> session,
                         Direction direction)
    : session_(std::move(session)), direction_(direction) {}

SrtpSession::~SrtpSession() = default;

// Grows the vector to the worst-case size first so the span call finds its room, then trims it to
// the protected length, or back to the plain length on failure. Example: 100 plain bytes become
// 136, then 110 after an 80-bit tag.
bool SrtpSession::Protect(std::vector<uint8_t>* packet, PacketKind kind) {
  const size_t plain_length = packet->size();
  size_t length = plain_length;
  packet->resize(plain_length + kMaxOverhead);
  const bool done = Protect(*packet, &length, kind);
  packet->resize(done ? length : plain_length);
  return done;
}

// `length` starts at 0 but is read only after a success, which always sets it; on failure the
// vector keeps its size.
bool SrtpSession::Unprotect(std::vector<uint8_t>* packet, PacketKind kind) {
  size_t length = 0;
  if (!Unprotect(*packet, &length, kind))
    return false;
  packet->resize(length);
  return true;
}

// The eight public calls only fix the packet kind and choose the vector or the span form.
bool SrtpSession::ProtectRtp(std::vector<uint8_t>* packet) {
  return Protect(packet, PacketKind::kRtp);
}

bool SrtpSession::ProtectRtcp(std::vector<uint8_t>* packet) {
  return Protect(packet, PacketKind::kRtcp);
}

bool SrtpSession::UnprotectRtp(std::vector<uint8_t>* packet) {
  return Unprotect(packet, PacketKind::kRtp);
}

bool SrtpSession::UnprotectRtcp(std::vector<uint8_t>* packet) {
  return Unprotect(packet, PacketKind::kRtcp);
}

bool SrtpSession::ProtectRtp(std::span<uint8_t> buffer, size_t* length) {
  return Protect(buffer, length, PacketKind::kRtp);
}

bool SrtpSession::ProtectRtcp(std::span<uint8_t> buffer, size_t* length) {
  return Protect(buffer, length, PacketKind::kRtcp);
}

bool SrtpSession::UnprotectRtp(std::span<uint8_t> packet, size_t* length) {
  return Unprotect(packet, length, PacketKind::kRtp);
}

bool SrtpSession::UnprotectRtcp(std::span<uint8_t> packet, size_t* length) {
  return Unprotect(packet, length, PacketKind::kRtcp);
}

}  // namespace webrtc::internal
