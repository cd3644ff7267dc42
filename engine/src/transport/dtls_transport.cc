/*
 * Runs one DTLS association over OpenSSL through a BIO that has no socket. HandleDatagram points
 * incoming_ at the received bytes, and OpenSSL reads them through DtlsDatagramBio::Read and
 * ReadDatagram. Each record OpenSSL writes goes through Write and WriteDatagram to
 * Callbacks::send. ContinueHandshake drives the handshake; FinishHandshake then checks the peer's
 * fingerprint, exports SRTP keys and calls on_connected, and ReadApplicationData delivers
 * decrypted records from then on. OpenSSL's DTLS timer becomes the absolute next_timeout_ms_ that
 * the caller polls and answers with OnTimeout. Calls that run callbacks hold a DestructionGuard,
 * and a connected transport frees OpenSSL's record buffers between calls and restores them before
 * each.
 */
#include "transport/dtls_transport.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/srtp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <utility>

#include "rtc_base/logging.h"
#include "transport/dtls_record_filter.h"

namespace webrtc::internal {
namespace {

// RFC 5764 4.2: the exporter label of DTLS-SRTP keys.
constexpr char kSrtpExporterLabel[] = "EXTRACTOR-dtls_srtp";
// Cap on the doubling retransmission timeout in NextRetransmissionTimeoutUs: 60,000,000 µs, one
// minute.
constexpr unsigned int kMaxRetransmissionTimeoutUs = 60'000'000;
// The largest plaintext of a DTLS record.
constexpr size_t kMaxRecordPlaintext = 16384;

// Going through unsigned char keeps std::toupper defined for bytes above 127. The constructor uses
// this to normalize the peer's fingerprint text before VerifyPeerCertificate compares it.
std::string ToUpper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::toupper(c));
  });
  return text;
}

// Any id other than these four yields nullopt, which makes ExportKeys fail and so fails the
// handshake.
std::optional<SrtpProfile> ProfileFromId(unsigned long id) {
  switch (id) {
    case SRTP_AES128_CM_SHA1_80:
      return SrtpProfile::kAes128CmSha1_80;
    case SRTP_AES128_CM_SHA1_32:
      return SrtpProfile::kAes128CmSha1_32;
    case SRTP_AEAD_AES_128_GCM:
      return SrtpProfile::kAeadAes128Gcm;
    case SRTP_AEAD_AES_256_GCM:
      return SrtpProfile::kAeadAes256Gcm;
    default:
      return std::nullopt;
  }
}

// Marks the transport's destruction for the duration of one call that runs
// callbacks (see DtlsTransport::destroyed_).
class DestructionGuard {
 public:
  // Saves what the slot held (null, or the flag of an enclosing guard) and points the transport's
  // destroyed_ at this guard's own flag, so the destructor marks the innermost running call.
  explicit DestructionGuard(bool** slot) : slot_(slot), previous_(*slot) {
    *slot_ = &destroyed_;
  }
  // Once the transport is destroyed the slot lives in freed memory and is left alone; the mark is
  // passed outward instead. Example: HandleDatagram's guard is outer and FinishHandshake's is
  // inner. If on_connected deletes the transport, the inner flag is set, this destructor sets the
  // outer one, and HandleDatagram returns without touching members.
  ~DestructionGuard() {
    if (!destroyed_)
      *slot_ = previous_;
    else if (previous_)
      *previous_ = true;  // an enclosing call must stop too
  }
  DestructionGuard(const DestructionGuard&) = delete;
  DestructionGuard& operator=(const DestructionGuard&) = delete;
  bool destroyed() const { return destroyed_; }

 private:
  bool** const slot_;
  bool* const previous_;
  bool destroyed_ = false;
};

}  // namespace

// A datagram BIO without a socket: each write is one datagram for
// Callbacks::send, and a read takes the datagram being handled, whole.
class DtlsDatagramBio {
 public:
  // The BIO's data pointer is the transport itself; BIO_set_init marks the BIO ready because there
  // is nothing to open. Returns null if OpenSSL cannot allocate it.
  static BIO* New(DtlsTransport* transport) {
    BIO* bio = BIO_new(Method());
    if (bio) {
      BIO_set_data(bio, transport);
      BIO_set_init(bio, 1);
    }
    return bio;
  }

 private:
  struct MethodDeleter {
    void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
  };

  // The method table is built once, on first use, by a function-local static, and MethodDeleter
  // frees it at exit. A fresh type index keeps it distinct from OpenSSL's own BIO types.
  static BIO_METHOD* Method() {
    static const std::unique_ptr<BIO_METHOD, MethodDeleter> method = [] {
      std::unique_ptr<BIO_METHOD, MethodDeleter> made(BIO_meth_new(
          BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "dtls datagram"));
      if (made) {
        BIO_meth_set_write(made.get(), Write);
        BIO_meth_set_read(made.get(), Read);
        BIO_meth_set_ctrl(made.get(), Ctrl);
      }
      return made;
    }();
    return method.get();
  }

  static DtlsTransport* Transport(BIO* bio) {
    return static_cast<DtlsTransport*>(BIO_get_data(bio));
  }

  // Each OpenSSL write is forwarded whole as one datagram. WriteDatagram reports the full length,
  // so OpenSSL never sees a partial or blocked write.
  static int Write(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    return Transport(bio)->WriteDatagram(reinterpret_cast<const uint8_t*>(data),
                                         length);
  }

  // With no datagram pending, ReadDatagram returns 0 and the BIO sets the retry-read flag, which
  // OpenSSL reports as SSL_ERROR_WANT_READ, the "wait for more" case in ContinueHandshake and
  // ReadApplicationData.
  static int Read(BIO* bio, char* out, int capacity) {
    BIO_clear_retry_flags(bio);
    const int read =
        Transport(bio)->ReadDatagram(reinterpret_cast<uint8_t*>(out), capacity);
    if (read <= 0) {
      BIO_set_retry_read(bio);
      return -1;
    }
    return read;
  }

  // PENDING reports the unread current datagram. The MTU queries return kMtu so handshake messages
  // are fragmented to fit. Setting the MTU or the next timeout is accepted but ignored, because
  // DtlsTransport keeps its own timing through DTLSv1_get_timeout.
  static long Ctrl(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
    switch (command) {
      case BIO_CTRL_FLUSH:
        return 1;
      case BIO_CTRL_PENDING:
        return static_cast<long>(Transport(bio)->incoming_.size());
      case BIO_CTRL_DGRAM_QUERY_MTU:
      case BIO_CTRL_DGRAM_GET_FALLBACK_MTU:
        return DtlsTransport::kMtu;
      case BIO_CTRL_DGRAM_SET_MTU:
      case BIO_CTRL_DGRAM_SET_NEXT_TIMEOUT:
        return 1;
      default:
        // Among others: no bytes wait to be written, no MTU overhead (the
        // MTU is that of the UDP payload), the MTU was not exceeded.
        return 0;
    }
  }
};

const char* DtlsRoleName(DtlsRole role) {
  return role == DtlsRole::kServer ? "server" : "client";
}

// Validates the inputs before allocating. The certificate must have a DTLS context, and the
// algorithm must be one CertificateFingerprint supports; this is tested by fingerprinting our own
// certificate with it. The remote value must be non-empty. On any failure, `error` (if given)
// receives the reason and null is returned.
std::unique_ptr<DtlsTransport> DtlsTransport::Create(
    std::shared_ptr<const DtlsCertificate> certificate,
    DtlsRole role,
    std::string remote_fingerprint_algorithm,
    std::string remote_fingerprint_value,
    Callbacks callbacks,
    std::string* error) {
  auto fail = [error](const std::string& reason) {
    if (error)
      *error = reason;
    return nullptr;
  };
  if (!certificate || !certificate->dtls_context())
    return fail("no DTLS certificate");
  if (CertificateFingerprint(certificate->certificate(),
                             remote_fingerprint_algorithm)
          .empty()) {
    return fail("unsupported fingerprint algorithm \"" +
                remote_fingerprint_algorithm + "\"");
  }
  if (remote_fingerprint_value.empty())
    return fail("no remote fingerprint");
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<DtlsTransport> transport(new DtlsTransport(
      std::move(certificate), role, std::move(remote_fingerprint_algorithm),
      std::move(remote_fingerprint_value), std::move(callbacks)));
  std::string reason;
  if (!transport->Initialize(&reason))
    return fail(reason);
  return transport;
}

DtlsTransport::DtlsTransport(std::shared_ptr<const DtlsCertificate> certificate,
                             DtlsRole role,
                             std::string remote_fingerprint_algorithm,
                             std::string remote_fingerprint_value,
                             Callbacks callbacks)
    : certificate_(std::move(certificate)),
      role_(role),
      remote_fingerprint_algorithm_(std::move(remote_fingerprint_algorithm)),
      remote_fingerprint_(ToUpper(std::move(remote_fingerprint_value))),
      callbacks_(std::move(callbacks)) {}

// Sets the flag of the innermost running guard, so calls still on the stack unwind without
// touching this object.
DtlsTransport::~DtlsTransport() {
  if (destroyed_)
    *destroyed_ = true;
}

// ERR_clear_error comes first so that TakeOpenSslErrors reports only this call's errors. The app
// data lets the static timer callback find the transport. The role picks which side sends the
// ClientHello.
bool DtlsTransport::Initialize(std::string* error) {
  ERR_clear_error();
  ssl_.reset(SSL_new(certificate_->dtls_context()));
  // The BIO is skipped when SSL_new failed, so one branch reports both failures.
  BIO* bio = ssl_ ? DtlsDatagramBio::New(this) : nullptr;
  if (!bio) {
    *error = TakeOpenSslErrors("cannot make the DTLS session");
    return false;
  }
  // One BIO for both directions: the SSL takes the one reference.
  SSL_set_bio(ssl_.get(), bio, bio);
  SSL_set_app_data(ssl_.get(), this);
  SetPeerCertificateVerifier(ssl_.get(), this);
  DTLS_set_timer_cb(ssl_.get(), NextRetransmissionTimeoutUs);
  if (SSL_set_mtu(ssl_.get(), kMtu) <= 0) {
    *error = TakeOpenSslErrors("cannot set the DTLS MTU");
    return false;
  }
  if (role_ == DtlsRole::kClient)
    SSL_set_connect_state(ssl_.get());
  else
    SSL_set_accept_state(ssl_.get());
  return true;
}

// Clamped to at least 1 ms. It is read only when OpenSSL starts a fresh timer (previous_us == 0 in
// NextRetransmissionTimeoutUs).
void DtlsTransport::set_initial_retransmission_timeout_ms(int timeout_ms) {
  initial_retransmission_timeout_ms_ = std::max(1, timeout_ms);
}

// OpenSSL passes 0 when a timer starts fresh and the last timeout otherwise. With the default of
// 1000 ms the sequence is 1,000,000 µs, then 2, 4, 8, 16 and 32 s, then 60 s as capped.
unsigned int DtlsTransport::NextRetransmissionTimeoutUs(
    SSL* ssl,
    unsigned int previous_us) {
  const auto* transport =
      static_cast<const DtlsTransport*>(SSL_get_app_data(ssl));
  if (previous_us == 0) {
    return static_cast<unsigned int>(
               transport->initial_retransmission_timeout_ms_) *
           1000u;
  }
  return std::min(previous_us * 2, kMaxRetransmissionTimeoutUs);
}

// Only the first call acts. A server just enters kHandshaking and waits; a client's
// ContinueHandshake writes its ClientHello through the BIO and arms OpenSSL's timer, which
// UpdateTimeout then reads.
void DtlsTransport::Start(int64_t now_ms) {
  if (state_ != State::kNew)
    return;
  state_ = State::kHandshaking;
  if (role_ == DtlsRole::kServer)
    return;
  // ContinueHandshake may call on_failed, which may destroy the transport.
  DestructionGuard guard(&destroyed_);
  bool authenticated = false;
  ContinueHandshake(&authenticated);
  if (!guard.destroyed())
    UpdateTimeout(now_ms);
}

// A datagram can begin the handshake without Start, as when a server receives a ClientHello first.
// While handshaking, only the records the filter keeps reach OpenSSL: their bytes are copied into
// filtered_, and `records.kept` views them. A datagram whose records were all dropped returns
// false without calling OpenSSL.
bool DtlsTransport::HandleDatagram(std::span<const uint8_t> datagram,
                                   int64_t now_ms) {
  if (datagram.empty())
    return false;
  if (state_ == State::kNew)
    state_ = State::kHandshaking;
  if (state_ == State::kHandshaking) {
    const HandshakeRecords records =
        FilterHandshakeRecords(datagram, &filtered_);
    if (records.dropped > 0) {
      RTC_LOG(LS_VERBOSE) << "DTLS " << DtlsRoleName(role_) << ": "
                          << records.dropped
                          << " records that prove nothing dropped during "
                             "the handshake";
    }
    datagram = records.kept;
    if (datagram.empty())
      return false;
  }
  // Failed and closed transports ignore input.
  if (state_ != State::kHandshaking && state_ != State::kConnected)
    return false;
  DestructionGuard guard(&destroyed_);
  bool authenticated = false;
  // incoming_ views the caller's datagram or filtered_, valid only during this call. It is cleared
  // below so that a read outside HandleDatagram (from OnTimeout or SendApplicationData) finds
  // nothing.
  incoming_ = datagram;
  RestoreBuffers();
  // When already connected, the handshake is skipped. Otherwise ContinueHandshake may finish it
  // and switch to kConnected; in that case the same datagram is read on for application data.
  const bool open =
      state_ == State::kConnected || ContinueHandshake(&authenticated);
  // The datagram that finished the handshake may carry application data.
  if (open && state_ == State::kConnected)
    ReadApplicationData(&authenticated);
  // `authenticated` lives on this stack frame, so it can be returned even after the transport was
  // destroyed.
  if (guard.destroyed())
    return authenticated;
  incoming_ = {};
  UpdateTimeout(now_ms);
  ReleaseIdleBuffers();
  return authenticated;
}

std::optional<int64_t> DtlsTransport::NextTimeoutMs() const {
  return next_timeout_ms_;
}

// OpenSSL is entered only while the association is live. A return below zero means OpenSSL gave up
// retransmitting.
void DtlsTransport::OnTimeout(int64_t now_ms) {
  if (state_ != State::kHandshaking && state_ != State::kConnected)
    return;
  ERR_clear_error();
  RestoreBuffers();
  // Retransmits the last flight once OpenSSL's timer ran out; 0 when it has
  // not yet (our clock and OpenSSL's may differ by a little).
  if (DTLSv1_handle_timeout(ssl_.get()) < 0) {
    Fail("DTLS handshake timed out: " +
         TakeOpenSslErrors("too many retransmissions"));
    return;
  }
  UpdateTimeout(now_ms);
  ReleaseIdleBuffers();
}

// More than one record's plaintext is refused rather than split, so each successful call is
// exactly one record.
bool DtlsTransport::SendApplicationData(std::span<const uint8_t> data) {
  if (state_ != State::kConnected || data.empty() ||
      data.size() > kMaxRecordPlaintext) {
    return false;
  }
  ERR_clear_error();
  RestoreBuffers();
  const int written =
      SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size()));
  ReleaseIdleBuffers();
  if (written == static_cast<int>(data.size()))
    return true;
  RTC_LOG(LS_WARNING) << "DTLS " << DtlsRoleName(role_)
                      << " cannot send application data: "
                      << TakeOpenSslErrors("write failed");
  return false;
}

// Idempotent once closed or failed, and the timer is cleared either way. Only a connected session
// sends close_notify. The trailing ERR_clear_error keeps a failed shutdown from leaking errors
// into later calls. on_closed is not called for a local close.
void DtlsTransport::Close() {
  if (state_ == State::kClosed || state_ == State::kFailed)
    return;
  const bool connected = state_ == State::kConnected;
  state_ = State::kClosed;
  next_timeout_ms_.reset();
  if (!connected)
    return;  // OpenSSL cannot shut down a handshake in progress
  ERR_clear_error();
  RestoreBuffers();
  SSL_shutdown(ssl_.get());
  ERR_clear_error();
}

bool DtlsTransport::connected() const {
  return state_ == State::kConnected;
}

// OpenSSL calls this through the verifier hook during the handshake, and FinishHandshake calls it
// again. A mismatch is remembered so that ContinueHandshake reports "fingerprint mismatch" instead
// of OpenSSL's generic error.
bool DtlsTransport::VerifyPeerCertificate(X509* certificate) {
  const bool matches =
      CertificateFingerprint(certificate, remote_fingerprint_algorithm_) ==
      remote_fingerprint_;
  if (!matches)
    fingerprint_mismatch_ = true;
  return matches;
}

// A result of 1 means the handshake is complete. WANT_READ and WANT_WRITE mean it is waiting for
// the peer's next flight (the timer covers losses) and count as still open. Any other result fails
// the transport.
bool DtlsTransport::ContinueHandshake(bool* authenticated) {
  ERR_clear_error();
  const int result = SSL_do_handshake(ssl_.get());
  if (result == 1)
    return FinishHandshake(authenticated);
  const int error = SSL_get_error(ssl_.get(), result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
    return true;
  Fail(fingerprint_mismatch_
           ? "fingerprint mismatch"
           : "DTLS handshake failed: " + TakeOpenSslErrors("no detail"));
  return false;
}

bool DtlsTransport::FinishHandshake(bool* authenticated) {
  // The certificate was checked while the handshake ran; check it again as
  // it stands in the finished session, should a session ever be resumed.
  X509* peer_certificate = SSL_get0_peer_certificate(ssl_.get());
  if (!peer_certificate || !VerifyPeerCertificate(peer_certificate)) {
    Fail("fingerprint mismatch");
    return false;
  }
  // Keys are exported before the state turns kConnected, so a failed export fails the handshake
  // instead of leaving a connected transport without keys.
  SrtpKeyingMaterial keys;
  if (!ExportKeys(&keys)) {
    Fail("cannot export the SRTP keys: " + TakeOpenSslErrors("no detail"));
    return false;
  }
  state_ = State::kConnected;
  // The peer's Finished authenticated the whole handshake.
  *authenticated = true;
  RTC_LOG(LS_INFO) << "DTLS " << DtlsRoleName(role_) << " connected with "
                   << SSL_get_cipher_name(ssl_.get()) << ", "
                   << (keys.local_key_and_salt.empty()
                           ? "no SRTP"
                           : SrtpProfileName(keys.profile));
  DestructionGuard guard(&destroyed_);
  if (callbacks_.on_connected)
    callbacks_.on_connected(keys);
  // False when on_connected destroyed, closed or failed the transport, so HandleDatagram then
  // skips reading application data.
  return !guard.destroyed() && state_ == State::kConnected;
}

// A peer that negotiated no SRTP is still accepted, with the key vectors left empty. A profile
// outside ProfileFromId's four fails.
bool DtlsTransport::ExportKeys(SrtpKeyingMaterial* keys) {
  const SRTP_PROTECTION_PROFILE* selected =
      SSL_get_selected_srtp_profile(ssl_.get());
  if (!selected) {
    RTC_LOG(LS_WARNING) << "DTLS " << DtlsRoleName(role_)
                        << ": the peer negotiated no SRTP profile";
    return true;
  }
  const std::optional<SrtpProfile> profile = ProfileFromId(selected->id);
  if (!profile)
    return false;
  // RFC 5764 4.2: client key, server key, client salt, server salt.
  const size_t key_length = SrtpMasterKeyLength(*profile);
  const size_t salt_length = SrtpMasterSaltLength(*profile);
  // Example: if SrtpMasterKeyLength gives 16 and SrtpMasterSaltLength gives 14, the material is 60
  // bytes. The client key is bytes 0-15, the server key 16-31, the client salt 32-45 and the
  // server salt 46-59.
  std::vector<uint8_t> material(2 * (key_length + salt_length));
  // The trailing arguments export without a context, as DTLS-SRTP keying requires.
  if (SSL_export_keying_material(
          ssl_.get(), material.data(), material.size(), kSrtpExporterLabel,
          sizeof(kSrtpExporterLabel) - 1, nullptr, 0, 0) != 1) {
    return false;
  }
  const auto part = [&material](size_t offset, size_t length) {
    return std::span<const uint8_t>(material).subspan(offset, length);
  };
  // Joins one side's key with that side's salt; `client` picks which side's offsets are used.
  const auto key_and_salt = [&](bool client) {
    std::vector<uint8_t> joined;
    joined.reserve(key_length + salt_length);
    const auto key = part(client ? 0 : key_length, key_length);
    const auto salt =
        part(2 * key_length + (client ? 0 : salt_length), salt_length);
    joined.insert(joined.end(), key.begin(), key.end());
    joined.insert(joined.end(), salt.begin(), salt.end());
    return joined;
  };
  // Our local key is the client's exactly when we are the client.
  const bool we_are_client = role_ == DtlsRole::kClient;
  keys->profile = *profile;
  keys->local_key_and_salt = key_and_salt(we_are_client);
  keys->remote_key_and_salt = key_and_salt(!we_are_client);
  // The combined material is wiped; the returned vectors hold their own copies.
  OPENSSL_cleanse(material.data(), material.size());
  return true;
}

// Drains every record the current datagram yields. `authenticated` is set before each callback,
// because an authenticated record arrived. Returns true only when OpenSSL wants more input; it
// returns false after close_notify, after a failure, or once a callback destroyed, closed or
// failed the transport.
bool DtlsTransport::ReadApplicationData(bool* authenticated) {
  // Shared by every transport of the thread: a record is delivered before
  // the next one is read.
  thread_local std::array<uint8_t, kMaxRecordPlaintext> buffer;
  DestructionGuard guard(&destroyed_);
  while (state_ == State::kConnected) {
    ERR_clear_error();
    const int read =
        SSL_read(ssl_.get(), buffer.data(), static_cast<int>(buffer.size()));
    if (read > 0) {
      *authenticated = true;
      if (callbacks_.on_application_data) {
        callbacks_.on_application_data(
            std::span<const uint8_t>(buffer.data(), static_cast<size_t>(read)));
        if (guard.destroyed())
          return false;
      }
      continue;
    }
    const int error = SSL_get_error(ssl_.get(), read);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
      return true;
    // close_notify counts as proof of the sender because it arrived in an authenticated record.
    // Returning right after on_closed keeps members untouched if that callback destroyed the
    // transport.
    if (error == SSL_ERROR_ZERO_RETURN) {
      *authenticated = true;
      RTC_LOG(LS_INFO) << "DTLS " << DtlsRoleName(role_)
                       << ": the peer sent close_notify";
      state_ = State::kClosed;
      next_timeout_ms_.reset();
      if (callbacks_.on_closed)
        callbacks_.on_closed();
      return false;
    }
    Fail("DTLS failed: " + TakeOpenSslErrors("no detail"));
    return false;
  }
  // Reached when a callback closed or failed the transport.
  return false;
}

// Once connected, records are rare (data channels only): the record buffers
// (some 34 KB) are made for each call rather than kept for each viewer.
// OpenSSL does not make them again by itself, so every call into it on a
// connected transport restores them first.
void DtlsTransport::RestoreBuffers() {
  // If SSL_alloc_buffers fails, the flag stays set and the next call tries again.
  if (buffers_released_ && SSL_alloc_buffers(ssl_.get()) == 1)
    buffers_released_ = false;
}

// Only connected transports release buffers; during the handshake they stay allocated.
void DtlsTransport::ReleaseIdleBuffers() {
  // OpenSSL keeps buffers that still hold data.
  if (state_ == State::kConnected && !buffers_released_ &&
      SSL_free_buffers(ssl_.get()) == 1) {
    buffers_released_ = true;
  }
}

// The first failure wins, and nothing is reported after a close. Clearing the timer makes
// NextTimeoutMs return nothing.
void DtlsTransport::Fail(const std::string& reason) {
  if (state_ == State::kFailed || state_ == State::kClosed)
    return;
  state_ = State::kFailed;
  next_timeout_ms_.reset();
  RTC_LOG(LS_WARNING) << "DTLS " << DtlsRoleName(role_)
                      << " failed: " << reason;
  if (callbacks_.on_failed)
    callbacks_.on_failed(reason);
}

// Example: remaining is 0 s and 1500 µs at now_ms 10,000, so the result is 10,000 + 0 +
// (1500+999)/1000 = 10,002. Rounding up keeps OnTimeout from running before OpenSSL's timer
// expires. When no timer runs, or the state ended, the timeout is cleared.
void DtlsTransport::UpdateTimeout(int64_t now_ms) {
  timeval remaining{};
  if ((state_ != State::kHandshaking && state_ != State::kConnected) ||
      DTLSv1_get_timeout(ssl_.get(), &remaining) != 1) {
    next_timeout_ms_.reset();
    return;
  }
  next_timeout_ms_ = now_ms + static_cast<int64_t>(remaining.tv_sec) * 1000 +
                     (remaining.tv_usec + 999) / 1000;
}

// The whole length counts as written even without a send callback, so OpenSSL treats the record as
// sent.
int DtlsTransport::WriteDatagram(const uint8_t* data, int length) {
  if (length <= 0)
    return 0;
  if (callbacks_.send)
    callbacks_.send(
        std::span<const uint8_t>(data, static_cast<size_t>(length)));
  return length;
}

// The first read consumes the datagram; a second read in the same call gets 0 and so a retry.
// Example: capacity 1000 with 1200 bytes pending copies 1000 and drops the other 200.
int DtlsTransport::ReadDatagram(uint8_t* out, int capacity) {
  if (incoming_.empty() || capacity <= 0)
    return 0;
  // Datagram semantics: what does not fit is dropped.
  const size_t length =
      std::min(incoming_.size(), static_cast<size_t>(capacity));
  std::memcpy(out, incoming_.data(), length);
  incoming_ = {};
  return static_cast<int>(length);
}

}  // namespace webrtc::internal
