#pragma once

// STUN messages (RFC 5389) with the TURN extensions (RFC 5766): a parser over
// received bytes and a writer. Pure functions of their input; no sockets,
// clocks or globals.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc_base/socket_address.h"

namespace cricket::internal {

constexpr uint32_t kStunMagicCookie = 0x2112A442;
constexpr size_t kStunHeaderSize = 20;
constexpr size_t kStunAttributeHeaderSize = 4;
// Cookie plus the 96-bit id; a legacy (RFC 3489) message uses all 16 bytes as
// its id.
constexpr size_t kStunTransactionIdSize = 16;
constexpr size_t kStunMessageIntegritySize = 20;
constexpr size_t kMaxStunMessageSize = kStunHeaderSize + 0xFFFF;
// More attributes than any real client sends; bounds the work per message.
constexpr size_t kMaxStunAttributes = 48;
constexpr size_t kMaxErrorReasonSize =
    763;  // 128 characters of up to 6 bytes, RFC 5389 15.6

enum StunClass {
  kStunRequest = 0,
  kStunIndication = 1,
  kStunSuccess = 2,
  kStunError = 3
};

enum StunMethod : uint16_t {
  STUN_METHOD_BINDING = 0x001,
  TURN_METHOD_ALLOCATE = 0x003,
  TURN_METHOD_REFRESH = 0x004,
  TURN_METHOD_SEND = 0x006,
  TURN_METHOD_DATA = 0x007,
  TURN_METHOD_CREATE_PERMISSION = 0x008,
  TURN_METHOD_CHANNEL_BIND = 0x009,
};

enum StunMessageType : uint16_t {
  STUN_BINDING_REQUEST = 0x0001,
  STUN_BINDING_INDICATION = 0x0011,
  STUN_BINDING_RESPONSE = 0x0101,
  STUN_BINDING_ERROR_RESPONSE = 0x0111,
  TURN_ALLOCATE_REQUEST = 0x0003,
  TURN_REFRESH_REQUEST = 0x0004,
  TURN_SEND_INDICATION = 0x0016,
  TURN_DATA_INDICATION = 0x0017,
  TURN_CREATE_PERMISSION_REQUEST = 0x0008,
  TURN_CHANNEL_BIND_REQUEST = 0x0009,
};

enum StunAttributeType : uint16_t {
  STUN_ATTR_MAPPED_ADDRESS = 0x0001,
  STUN_ATTR_USERNAME = 0x0006,
  STUN_ATTR_MESSAGE_INTEGRITY = 0x0008,
  STUN_ATTR_ERROR_CODE = 0x0009,
  STUN_ATTR_UNKNOWN_ATTRIBUTES = 0x000A,
  STUN_ATTR_CHANNEL_NUMBER = 0x000C,
  STUN_ATTR_LIFETIME = 0x000D,
  STUN_ATTR_XOR_PEER_ADDRESS = 0x0012,
  STUN_ATTR_DATA = 0x0013,
  STUN_ATTR_REALM = 0x0014,
  STUN_ATTR_NONCE = 0x0015,
  STUN_ATTR_XOR_RELAYED_ADDRESS = 0x0016,
  STUN_ATTR_REQUESTED_ADDRESS_FAMILY = 0x0017,
  STUN_ATTR_EVEN_PORT = 0x0018,
  STUN_ATTR_REQUESTED_TRANSPORT = 0x0019,
  STUN_ATTR_DONT_FRAGMENT = 0x001A,
  STUN_ATTR_XOR_MAPPED_ADDRESS = 0x0020,
  STUN_ATTR_RESERVATION_TOKEN = 0x0022,
  // ICE (RFC 8445 section 16.1).
  STUN_ATTR_PRIORITY = 0x0024,
  STUN_ATTR_USE_CANDIDATE = 0x0025,
  STUN_ATTR_SOFTWARE = 0x8022,
  STUN_ATTR_FINGERPRINT = 0x8028,
  STUN_ATTR_ICE_CONTROLLED = 0x8029,
  STUN_ATTR_ICE_CONTROLLING = 0x802A,
};

enum StunErrorCode {
  STUN_ERROR_TRY_ALTERNATE = 300,
  STUN_ERROR_BAD_REQUEST = 400,
  STUN_ERROR_UNAUTHORIZED = 401,
  STUN_ERROR_FORBIDDEN = 403,
  STUN_ERROR_UNKNOWN_ATTRIBUTE = 420,
  STUN_ERROR_ALLOCATION_MISMATCH = 437,
  STUN_ERROR_STALE_NONCE = 438,
  STUN_ERROR_ADDRESS_FAMILY_NOT_SUPPORTED = 440,
  STUN_ERROR_WRONG_CREDENTIALS = 441,
  STUN_ERROR_UNSUPPORTED_PROTOCOL = 442,
  STUN_ERROR_PEER_ADDRESS_FAMILY_MISMATCH = 443,
  STUN_ERROR_ALLOCATION_QUOTA_REACHED = 486,
  STUN_ERROR_ROLE_CONFLICT = 487,
  STUN_ERROR_SERVER_ERROR = 500,
  STUN_ERROR_INSUFFICIENT_CAPACITY = 508,
  STUN_ERROR_GLOBAL_FAILURE = 600,
};

// The reason phrase sent with an error code ("Unauthorized", "Operation Not
// Supported" ...).
const char* StunErrorReason(int code);

// RFC 5389 section 6: the type interleaves the class bits C1 (bit 8) and C0
// (bit 4) with the 12-bit method.
constexpr uint16_t StunMethodOf(uint16_t type) {
  return static_cast<uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) |
                               ((type & 0x3E00) >> 2));
}
constexpr StunClass StunClassOf(uint16_t type) {
  return static_cast<StunClass>(((type >> 7) & 0x2) | ((type >> 4) & 0x1));
}
constexpr uint16_t MakeStunType(uint16_t method, StunClass stun_class) {
  return static_cast<uint16_t>(
      (method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) |
      ((stun_class & 0x1) << 4) | ((stun_class & 0x2) << 7));
}

struct StunAttribute {
  uint16_t type = 0;
  std::vector<uint8_t> value;
};

struct StunErrorCodeValue {
  int code = 0;
  std::string reason;
};

// A STUN message held as its header fields and its attributes in order.
class StunMessage {
 public:
  using TransactionId = std::array<uint8_t, kStunTransactionIdSize>;

  StunMessage() = default;
  StunMessage(uint16_t type, const TransactionId& transaction_id);

  uint16_t type() const { return type_; }
  uint16_t method() const { return StunMethodOf(type_); }
  StunClass message_class() const { return StunClassOf(type_); }
  // The 16 bytes after the length: the magic cookie and the 96-bit id.
  const TransactionId& transaction_id() const { return transaction_id_; }
  // An RFC 3489 message: no magic cookie.
  bool IsLegacy() const;
  const std::vector<StunAttribute>& attributes() const { return attributes_; }

  // Set by the parser: offset of the MESSAGE-INTEGRITY attribute in the
  // received bytes.
  std::optional<size_t> integrity_offset() const { return integrity_offset_; }
  bool has_fingerprint() const { return has_fingerprint_; }

  const StunAttribute* Find(uint16_t type) const;
  // MAPPED-ADDRESS or one of the XOR-...-ADDRESS attributes, decoded; nullopt
  // when absent or bad.
  std::optional<rtc::SocketAddress> GetAddress(uint16_t type) const;
  // Every value of an address attribute that may repeat (XOR-PEER-ADDRESS);
  // nullopt if one is bad.
  std::optional<std::vector<rtc::SocketAddress>> GetAddresses(
      uint16_t type) const;
  std::optional<uint32_t> GetUInt32(uint16_t type) const;
  // ICE-CONTROLLING and ICE-CONTROLLED carry a 64-bit tie-breaker.
  std::optional<uint64_t> GetUInt64(uint16_t type) const;
  std::optional<std::string_view> GetByteString(uint16_t type) const;
  std::optional<StunErrorCodeValue> GetErrorCode() const;

  void AddAttribute(uint16_t type, std::span<const uint8_t> value);
  // XOR-encodes for the XOR-...-ADDRESS types.
  void AddAddress(uint16_t type, const rtc::SocketAddress& address);
  void AddUInt32(uint16_t type, uint32_t value);
  void AddUInt64(uint16_t type, uint64_t value);
  void AddByteString(uint16_t type, std::string_view value);
  void AddErrorCode(int code, std::string_view reason);
  void AddUnknownAttributes(std::span<const uint16_t> types);

  // The wire form. A non-empty integrity key adds MESSAGE-INTEGRITY
  // (HMAC-SHA1); fingerprint adds FINGERPRINT last. Empty when the message
  // would exceed the 16-bit length.
  std::vector<uint8_t> Write(std::span<const uint8_t> integrity_key = {},
                             bool fingerprint = false) const;

 private:
  friend struct StunParser;

  uint16_t type_ = 0;
  TransactionId transaction_id_{};
  std::vector<StunAttribute> attributes_;
  std::optional<size_t> integrity_offset_;
  bool has_fingerprint_ = false;
};

struct StunParseResult {
  std::optional<StunMessage> message;
  std::string error;  // why it failed to parse
};

// Parses one whole STUN message. Attributes after MESSAGE-INTEGRITY other than
// FINGERPRINT are ignored (RFC 5389 section 15.4); a FINGERPRINT that does not
// match makes the message invalid.
StunParseResult ParseStunMessage(std::span<const uint8_t> bytes);

// Checks the MESSAGE-INTEGRITY of bytes (as parsed into message) against key,
// in constant time.
bool VerifyMessageIntegrity(std::span<const uint8_t> bytes,
                            const StunMessage& message,
                            std::span<const uint8_t> key);

// The long-term credential key: MD5(username ":" realm ":" password), RFC 5389
// section 15.4.
std::array<uint8_t, 16> LongTermCredentialKey(std::string_view username,
                                              std::string_view realm,
                                              std::string_view password);

// CRC-32 (ISO 3309) as FINGERPRINT uses it, before the XOR with 0x5354554e.
uint32_t Crc32(std::span<const uint8_t> bytes);

}  // namespace cricket::internal
