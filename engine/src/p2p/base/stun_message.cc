/*
 * Encodes and decodes STUN messages as a header plus an ordered list of raw attributes.
 * StunParser::Parse checks the framing and FINGERPRINT of received bytes, stores each attribute
 * value uninterpreted, and records where MESSAGE-INTEGRITY sits. VerifyMessageIntegrity later uses
 * that offset with the same bytes and a key. The typed Get and Add methods convert attribute
 * values to and from addresses, integers, strings and error codes, XOR-masking addresses with the
 * transaction id where the type calls for it. Write lays the attributes out with 32-bit padding
 * and appends the HMAC-SHA1 and CRC-32 trailers, each computed with the length field already
 * counting that trailer.
 */
#include "p2p/base/stun_message.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "p2p/base/byte_io.h"

namespace cricket::internal {
namespace {

constexpr uint8_t kFamilyIPv4 = 0x01;
constexpr uint8_t kFamilyIPv6 = 0x02;
// XORed into the CRC-32 to form the FINGERPRINT value, both when writing and when checking.
constexpr uint32_t kFingerprintXor = 0x5354554e;

// Only these three address attributes are masked; MAPPED-ADDRESS is stored and read in the clear.
bool IsXorAddressType(uint16_t type) {
  return type == STUN_ATTR_XOR_MAPPED_ADDRESS ||
         type == STUN_ATTR_XOR_PEER_ADDRESS ||
         type == STUN_ATTR_XOR_RELAYED_ADDRESS;
}

// Rounds up to the next multiple of 4, the attribute alignment: 5 becomes (5 + 3) & ~3 = 8, while
// 8 and 0 stay as they are.
size_t Padded(size_t length) {
  return (length + 3) & ~size_t{3};
}

// Produces four lowercase hex digits for error texts, high nibble first: 0x8028 gives "0x8028".
std::string Hex16(uint16_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "0x";
  for (int shift = 12; shift >= 0; shift -= 4)
    text += kDigits[(value >> shift) & 0xF];
  return text;
}

// A SHA-1 HMAC is 20 bytes, matching kStunMessageIntegritySize, so the array size is fixed and the
// length HMAC writes goes unused.
std::array<uint8_t, 20> HmacSha1(std::span<const uint8_t> key,
                                 std::span<const uint8_t> data) {
  std::array<uint8_t, 20> digest{};
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(),
       data.size(), digest.data(), &length);
  return digest;
}

// RFC 5389 section 15.2: the address is XORed with the cookie and, for IPv6,
// the transaction id; for an RFC 3489 message the same 16 bytes are simply its
// id.
std::optional<rtc::SocketAddress> DecodeAddress(
    std::span<const uint8_t> value,
    bool xored,
    const StunMessage::TransactionId& id) {
  // The value is a zero byte, the family byte, a 16-bit port, then 4 or 16 address bytes; a
  // nonzero first byte or fewer than 4 bytes is rejected.
  if (value.size() < 4 || value[0] != 0)
    return std::nullopt;
  const uint8_t family = value[1];
  uint16_t port = ReadBE16(value.data() + 2);
  if (xored)
    port ^= static_cast<uint16_t>(kStunMagicCookie >> 16);
  // The family byte must agree with the value length exactly: IPv4 needs 8 bytes and IPv6 needs
  // 20; any other pairing yields nullopt.
  if (family == kFamilyIPv4 && value.size() == 8) {
    uint32_t ip = ReadBE32(value.data() + 4);
    if (xored)
      ip ^= ReadBE32(id.data());
    return rtc::SocketAddress(rtc::IPAddress(ip), port);
  }
  if (family == kFamilyIPv6 && value.size() == 20) {
    in6_addr ip6;
    std::memcpy(&ip6, value.data() + 4, 16);
    if (xored) {
      auto* bytes = reinterpret_cast<uint8_t*>(&ip6);
      for (size_t i = 0; i < 16; ++i)
        bytes[i] ^= id[i];
    }
    return rtc::SocketAddress(rtc::IPAddress(ip6), port);
  }
  return std::nullopt;
}

}  // namespace

// Parser state kept separate from StunMessage's public face.
struct StunParser {
  // A friend of StunMessage, so it can fill the private type, id, integrity offset and fingerprint
  // flag directly.
  static StunParseResult Parse(std::span<const uint8_t> bytes);
};

// Returns the reason phrase for each listed code; any other code gets the generic "Error".
const char* StunErrorReason(int code) {
  switch (code) {
    case STUN_ERROR_TRY_ALTERNATE:
      return "Try Alternate";
    case STUN_ERROR_BAD_REQUEST:
      return "Bad Request";
    case STUN_ERROR_UNAUTHORIZED:
      return "Unauthorized";
    case STUN_ERROR_FORBIDDEN:
      return "Forbidden";
    case STUN_ERROR_UNKNOWN_ATTRIBUTE:
      return "Unknown Attribute";
    case STUN_ERROR_ALLOCATION_MISMATCH:
      return "Allocation Mismatch";
    case STUN_ERROR_STALE_NONCE:
      return "Stale Nonce";
    case STUN_ERROR_ADDRESS_FAMILY_NOT_SUPPORTED:
      return "Address Family not Supported";
    case STUN_ERROR_WRONG_CREDENTIALS:
      return "Wrong Credentials";
    case STUN_ERROR_UNSUPPORTED_PROTOCOL:
      return "Unsupported Transport Protocol";
    case STUN_ERROR_PEER_ADDRESS_FAMILY_MISMATCH:
      return "Peer Address Family Mismatch";
    case STUN_ERROR_ALLOCATION_QUOTA_REACHED:
      return "Allocation Quota Reached";
    case STUN_ERROR_ROLE_CONFLICT:
      return "Role Conflict";
    case STUN_ERROR_SERVER_ERROR:
      return "Server Error";
    case STUN_ERROR_INSUFFICIENT_CAPACITY:
      return "Insufficient Capacity";
    case STUN_ERROR_GLOBAL_FAILURE:
      return "Operation Not Supported";
    default:
      return "Error";
  }
}

StunMessage::StunMessage(uint16_t type, const TransactionId& transaction_id)
    : type_(type), transaction_id_(transaction_id) {}

// Reads the first 4 id bytes as big-endian; anything other than the magic cookie marks an RFC 3489
// message.
bool StunMessage::IsLegacy() const {
  return ReadBE32(transaction_id_.data()) != kStunMagicCookie;
}

// Searches linearly in stored order, so among repeated attributes the first one wins. Any later
// Add that grows attributes_ can invalidate the returned pointer.
const StunAttribute* StunMessage::Find(uint16_t type) const {
  for (const StunAttribute& attribute : attributes_) {
    if (attribute.type == type)
      return &attribute;
  }
  return nullptr;
}

std::optional<rtc::SocketAddress> StunMessage::GetAddress(uint16_t type) const {
  const StunAttribute* attribute = Find(type);
  if (!attribute)
    return std::nullopt;
  // The XOR choice comes from the type asked for, so a MAPPED-ADDRESS is decoded without masking.
  return DecodeAddress(attribute->value, IsXorAddressType(type),
                       transaction_id_);
}

std::optional<std::vector<rtc::SocketAddress>> StunMessage::GetAddresses(
    uint16_t type) const {
  std::vector<rtc::SocketAddress> addresses;
  // Collects every attribute of the type in order. A single malformed one makes the whole result
  // nullopt, and none present gives an empty vector.
  for (const StunAttribute& attribute : attributes_) {
    if (attribute.type != type)
      continue;
    auto address =
        DecodeAddress(attribute.value, IsXorAddressType(type), transaction_id_);
    if (!address)
      return std::nullopt;
    addresses.push_back(*address);
  }
  return addresses;
}

std::optional<uint32_t> StunMessage::GetUInt32(uint16_t type) const {
  const StunAttribute* attribute = Find(type);
  // The value must be exactly 4 bytes; a missing attribute or one of any other size gives nullopt.
  if (!attribute || attribute->value.size() != 4)
    return std::nullopt;
  return ReadBE32(attribute->value.data());
}

std::optional<uint64_t> StunMessage::GetUInt64(uint16_t type) const {
  const StunAttribute* attribute = Find(type);
  if (!attribute || attribute->value.size() != 8)
    return std::nullopt;
  // Reads the high word first: bytes 00 00 00 01 00 00 00 02 give 0x0000000100000002.
  return (uint64_t{ReadBE32(attribute->value.data())} << 32) |
         ReadBE32(attribute->value.data() + 4);
}

std::optional<std::string_view> StunMessage::GetByteString(
    uint16_t type) const {
  const StunAttribute* attribute = Find(type);
  if (!attribute)
    return std::nullopt;
  // The view points into the stored attribute and stays valid only while this message and its
  // attribute list are unchanged.
  return std::string_view(
      reinterpret_cast<const char*>(attribute->value.data()),
      attribute->value.size());
}

std::optional<StunErrorCodeValue> StunMessage::GetErrorCode() const {
  const StunAttribute* attribute = Find(STUN_ATTR_ERROR_CODE);
  if (!attribute || attribute->value.size() < 4)
    return std::nullopt;
  const std::vector<uint8_t>& v = attribute->value;
  // The class sits in the low 3 bits of byte 2 and the number in byte 3. For example, bytes 00 00
  // 04 01 give 4 * 100 + 1 = 401. Classes outside 3..6 and numbers above 99 are rejected, and the
  // bytes after the first 4 form the reason.
  const int hundreds = v[2] & 0x7;
  const int number = v[3];
  if (hundreds < 3 || hundreds > 6 || number > 99)
    return std::nullopt;
  return StunErrorCodeValue{
      hundreds * 100 + number,
      std::string(reinterpret_cast<const char*>(v.data()) + 4, v.size() - 4)};
}

void StunMessage::AddAttribute(uint16_t type, std::span<const uint8_t> value) {
  // Copies the bytes without checking for duplicates or size; Write later refuses values over
  // 0xFFFF bytes.
  attributes_.push_back(
      StunAttribute{type, std::vector<uint8_t>(value.begin(), value.end())});
}

void StunMessage::AddAddress(uint16_t type, const rtc::SocketAddress& address) {
  const bool xored = IsXorAddressType(type);
  // Starts with 4 bytes, the first being the zero reserved byte; the family and port fill bytes 1
  // to 3.
  std::vector<uint8_t> value(4);
  uint16_t port = address.port();
  if (xored)
    port ^= static_cast<uint16_t>(kStunMagicCookie >> 16);
  WriteBE16(value.data() + 2, port);
  if (address.family() == AF_INET6) {
    value[1] = kFamilyIPv6;
    const in6_addr ip6 = address.ipaddr().ipv6_address();
    const auto* bytes = reinterpret_cast<const uint8_t*>(&ip6);
    for (size_t i = 0; i < 16; ++i)
      value.push_back(xored ? bytes[i] ^ transaction_id_[i] : bytes[i]);
  } else {
    // Every family other than AF_INET6 is written as IPv4.
    value[1] = kFamilyIPv4;
    // The host-order integer is written big-endian below and masked with the first 4 id bytes, as
    // the decoder does, so DecodeAddress inverts it.
    uint32_t ip = address.ipaddr().v4AddressAsHostOrderInteger();
    if (xored)
      ip ^= ReadBE32(transaction_id_.data());
    value.resize(8);
    WriteBE32(value.data() + 4, ip);
  }
  attributes_.push_back(StunAttribute{type, std::move(value)});
}

void StunMessage::AddUInt32(uint16_t type, uint32_t value) {
  std::vector<uint8_t> bytes(4);
  WriteBE32(bytes.data(), value);
  attributes_.push_back(StunAttribute{type, std::move(bytes)});
}

void StunMessage::AddUInt64(uint16_t type, uint64_t value) {
  std::vector<uint8_t> bytes(8);
  // Writes big-endian with the high 32 bits first, mirroring GetUInt64.
  WriteBE32(bytes.data(), static_cast<uint32_t>(value >> 32));
  WriteBE32(bytes.data() + 4, static_cast<uint32_t>(value));
  attributes_.push_back(StunAttribute{type, std::move(bytes)});
}

void StunMessage::AddByteString(uint16_t type, std::string_view value) {
  AddAttribute(type, std::span(reinterpret_cast<const uint8_t*>(value.data()),
                               value.size()));
}

void StunMessage::AddErrorCode(int code, std::string_view reason) {
  // Reasons longer than kMaxErrorReasonSize bytes are cut to that many bytes.
  reason = reason.substr(0, kMaxErrorReasonSize);
  std::vector<uint8_t> value(4);
  // The code is split as given: 401 becomes class byte 4 and number byte 1.
  value[2] = static_cast<uint8_t>(code / 100);
  value[3] = static_cast<uint8_t>(code % 100);
  value.insert(value.end(), reason.begin(), reason.end());
  attributes_.push_back(StunAttribute{STUN_ATTR_ERROR_CODE, std::move(value)});
}

void StunMessage::AddUnknownAttributes(std::span<const uint16_t> types) {
  // Writes two big-endian bytes per type with no padding here; an odd count leaves a value of 2
  // mod 4 bytes, which Write pads.
  std::vector<uint8_t> value(types.size() * 2);
  for (size_t i = 0; i < types.size(); ++i)
    WriteBE16(value.data() + 2 * i, types[i]);
  attributes_.push_back(
      StunAttribute{STUN_ATTR_UNKNOWN_ATTRIBUTES, std::move(value)});
}

std::vector<uint8_t> StunMessage::Write(std::span<const uint8_t> integrity_key,
                                        bool fingerprint) const {
  // A first pass sizes the whole message, so an oversized one returns an empty vector before
  // anything is written.
  size_t total = kStunHeaderSize;
  for (const StunAttribute& attribute : attributes_) {
    // Each attribute length must fit the 16-bit length field.
    if (attribute.value.size() > 0xFFFF)
      return {};
    total += kStunAttributeHeaderSize + Padded(attribute.value.size());
  }
  if (!integrity_key.empty())
    total += kStunAttributeHeaderSize + kStunMessageIntegritySize;
  if (fingerprint)
    total += kStunAttributeHeaderSize + 4;
  // Worked size: the 20-byte header plus a 5-byte USERNAME (4 + 8) is 32; integrity adds 24 to
  // reach 56, and fingerprint adds 8 to reach 64.
  if (total > kMaxStunMessageSize)
    return {};

  std::vector<uint8_t> out(kStunHeaderSize);
  out.reserve(total);
  WriteBE16(out.data(), type_);
  // The 16 stored id bytes include the cookie and fill header bytes 4 to 19; the length at bytes 2
  // and 3 is filled in later.
  std::memcpy(out.data() + 4, transaction_id_.data(), transaction_id_.size());
  auto append_header = [&out](uint16_t type, size_t length) {
    const size_t at = out.size();
    out.resize(at + kStunAttributeHeaderSize);
    WriteBE16(out.data() + at, type);
    WriteBE16(out.data() + at + 2, static_cast<uint16_t>(length));
  };
  for (const StunAttribute& attribute : attributes_) {
    append_header(attribute.type, attribute.value.size());
    out.insert(out.end(), attribute.value.begin(), attribute.value.end());
    // Zero-pads each value to a 4-byte boundary, so every attribute starts aligned.
    out.resize(Padded(out.size()), 0);
  }
  // Each trailer covers the message with the length already counting that
  // trailer.
  if (!integrity_key.empty()) {
    // In the 32-byte example the length becomes 32 - 20 + 24 = 36, and the HMAC covers those 32
    // bytes.
    WriteBE16(out.data() + 2,
              static_cast<uint16_t>(out.size() - kStunHeaderSize +
                                    kStunAttributeHeaderSize +
                                    kStunMessageIntegritySize));
    const auto digest = HmacSha1(integrity_key, out);
    append_header(STUN_ATTR_MESSAGE_INTEGRITY, digest.size());
    out.insert(out.end(), digest.begin(), digest.end());
  }
  if (fingerprint) {
    WriteBE16(out.data() + 2,
              static_cast<uint16_t>(out.size() - kStunHeaderSize +
                                    kStunAttributeHeaderSize + 4));
    // In the example the length becomes 56 - 20 + 8 = 44, and the CRC covers all 56 bytes,
    // including the integrity attribute.
    const uint32_t crc = Crc32(out) ^ kFingerprintXor;
    append_header(STUN_ATTR_FINGERPRINT, 4);
    out.resize(out.size() + 4);
    WriteBE32(out.data() + out.size() - 4, crc);
  }
  // The final length excludes the header and also covers the case where neither trailer was added;
  // the 64-byte example gets 44.
  WriteBE16(out.data() + 2,
            static_cast<uint16_t>(out.size() - kStunHeaderSize));
  return out;
}

// RFC 5389 section 6, the header:
//   0                   1                   2                   3
//   0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |0 0|     STUN Message Type     |         Message Length        |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |                         Magic Cookie                          |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |                     Transaction ID (96 bits)                  |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// then attributes (section 15): Type (16) | Length (16) | Value, padded to 32
// bits.
StunParseResult StunParser::Parse(std::span<const uint8_t> bytes) {
  // Checks the framing in order: at least a header's worth of bytes, top two bits zero, length a
  // multiple of 4, and length equal to the bytes after the header. Each failure returns nullopt
  // with a text reason.
  if (bytes.size() < kStunHeaderSize) {
    return {std::nullopt, "message of " + std::to_string(bytes.size()) +
                              " bytes is shorter than the header"};
  }
  if ((bytes[0] & 0xC0) != 0)
    return {std::nullopt, "first two bits are not zero"};
  const size_t length = ReadBE16(bytes.data() + 2);
  if (length % 4 != 0)
    return {std::nullopt,
            "length " + std::to_string(length) + " is not a multiple of 4"};
  if (kStunHeaderSize + length != bytes.size()) {
    return {std::nullopt, "length " + std::to_string(length) +
                              " does not match " +
                              std::to_string(bytes.size() - kStunHeaderSize) +
                              " bytes of attributes"};
  }
  StunMessage message;
  // Copies the type and all 16 id bytes, cookie included; the cookie itself is not checked, so
  // legacy messages parse too.
  message.type_ = ReadBE16(bytes.data());
  std::memcpy(message.transaction_id_.data(), bytes.data() + 4,
              kStunTransactionIdSize);

  size_t offset = kStunHeaderSize;
  size_t count = 0;
  while (offset < bytes.size()) {
    if (bytes.size() - offset < kStunAttributeHeaderSize)
      return {std::nullopt, "truncated attribute header"};
    // Counts every attribute seen, including ignored ones, so the loop runs at most
    // kMaxStunAttributes times.
    if (++count > kMaxStunAttributes)
      return {std::nullopt, "more than " + std::to_string(kMaxStunAttributes) +
                                " attributes"};
    const uint16_t type = ReadBE16(bytes.data() + offset);
    const size_t value_size = ReadBE16(bytes.data() + offset + 2);
    const size_t value_offset = offset + kStunAttributeHeaderSize;
    // The padded value must fit in what remains; because the total length is a multiple of 4, the
    // last attribute must carry its padding too.
    if (Padded(value_size) > bytes.size() - value_offset) {
      return {std::nullopt, "attribute " + Hex16(type) + " of " +
                                std::to_string(value_size) +
                                " bytes runs past the end"};
    }
    const auto value = bytes.subspan(value_offset, value_size);
    // FINGERPRINT must be last; anything after it fails the whole message.
    if (message.has_fingerprint_)
      return {std::nullopt, "attribute after FINGERPRINT"};
    if (type == STUN_ATTR_FINGERPRINT) {
      if (value_size != 4)
        return {std::nullopt,
                "FINGERPRINT of " + std::to_string(value_size) + " bytes"};
      // The CRC covers every byte before the FINGERPRINT header, with the length field as
      // received. That length already counts the FINGERPRINT, because it matched the datagram size
      // above.
      const uint32_t expected = Crc32(bytes.first(offset)) ^ kFingerprintXor;
      if (ReadBE32(value.data()) != expected)
        return {std::nullopt, "FINGERPRINT does not match"};
      // FINGERPRINT is only flagged, not stored as an attribute.
      message.has_fingerprint_ = true;
    } else if (message.integrity_offset_) {
      // Section 15.4: everything after MESSAGE-INTEGRITY but FINGERPRINT is
      // ignored.
    } else if (type == STUN_ATTR_MESSAGE_INTEGRITY) {
      if (value_size != kStunMessageIntegritySize) {
        return {std::nullopt, "MESSAGE-INTEGRITY of " +
                                  std::to_string(value_size) + " bytes"};
      }
      // Records the offset of the MESSAGE-INTEGRITY header for VerifyMessageIntegrity; the
      // attribute itself is kept too.
      message.integrity_offset_ = offset;
      message.AddAttribute(type, value);
    } else {
      message.AddAttribute(type, value);
    }
    // Example: a 5-byte value at offset 20 moves the offset to 20 + 4 + 8 = 32.
    offset = value_offset + Padded(value_size);
  }
  return {std::move(message), {}};
}

StunParseResult ParseStunMessage(std::span<const uint8_t> bytes) {
  return StunParser::Parse(bytes);
}

bool VerifyMessageIntegrity(std::span<const uint8_t> bytes,
                            const StunMessage& message,
                            std::span<const uint8_t> key) {
  const std::optional<size_t> offset = message.integrity_offset();
  // Fails when no integrity offset was recorded or the bytes are too short to hold the 24-byte
  // attribute there. The bytes must be the same ones that were parsed into message.
  if (!offset ||
      *offset + kStunAttributeHeaderSize + kStunMessageIntegritySize >
          bytes.size()) {
    return false;
  }
  // The HMAC covers everything before the attribute, with the length ending
  // just after it.
  std::vector<uint8_t> covered(bytes.begin(),
                               bytes.begin() + static_cast<ptrdiff_t>(*offset));
  // The copy is needed because bytes are read-only and the length must be rewritten; an offset of
  // 32 gives 32 - 20 + 24 = 36, as Write sets it.
  WriteBE16(covered.data() + 2,
            static_cast<uint16_t>(*offset - kStunHeaderSize +
                                  kStunAttributeHeaderSize +
                                  kStunMessageIntegritySize));
  const auto digest = HmacSha1(key, covered);
  const uint8_t* received = bytes.data() + *offset + kStunAttributeHeaderSize;
  // CRYPTO_memcmp compares all 20 bytes without stopping at the first difference.
  return CRYPTO_memcmp(digest.data(), received, digest.size()) == 0;
}

std::array<uint8_t, 16> LongTermCredentialKey(std::string_view username,
                                              std::string_view realm,
                                              std::string_view password) {
  std::string input;
  // The two extra bytes are for the colons.
  input.reserve(username.size() + realm.size() + password.size() + 2);
  input.append(username).append(":").append(realm).append(":").append(password);
  std::array<uint8_t, 16> key{};
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), key.data(), &length, EVP_md5(),
             nullptr);
  return key;
}

uint32_t Crc32(std::span<const uint8_t> bytes) {
  // The 256-entry lookup table is built once, on the first call, and then reused.
  static const auto kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return table;
  }();
  // Starts from all ones and inverts the result, as CRC-32 does; empty input gives 0.
  uint32_t crc = 0xFFFFFFFFu;
  for (const uint8_t byte : bytes)
    crc = kTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace cricket::internal
