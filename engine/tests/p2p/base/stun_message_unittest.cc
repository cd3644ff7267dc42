/*
 * Checks the STUN codec and the TURN TCP framing against fixed byte vectors. The vectors cover
 * parsing, byte-exact writing, refusal of malformed input with a non-empty error,
 * MESSAGE-INTEGRITY and FINGERPRINT against externally computed bytes, and how ReadTcpFrame splits
 * a stream into STUN and ChannelData frames. With and Append derive bad inputs from a good message
 * by changing one byte or appending bytes. Append can also rewrite the header length so that only
 * the appended content is under test.
 */
#include "p2p/base/stun_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p2p/base/turn_framing.h"

namespace cricket::internal {
namespace {

using Bytes = std::vector<uint8_t>;

// Equals bytes 4 to 19 of kBindingResponse, so a message written with this id reproduces that
// vector's header. The id type here spans all 16 bytes after the length field.
const StunMessage::TransactionId kId = {0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7,
                                        0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
                                        0xfa, 0x87, 0xdf, 0xae};

// A Binding success response carrying XOR-MAPPED-ADDRESS 192.0.2.1:32853 (the
// IPv4 sample response of RFC 5769 without its SOFTWARE, MESSAGE-INTEGRITY and
// FINGERPRINT).
const Bytes kBindingResponse = {0x01, 0x01, 0x00, 0x0c, 0x21, 0x12, 0xa4, 0x42,
                                0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
                                0xfa, 0x87, 0xdf, 0xae, 0x00, 0x20, 0x00, 0x08,
                                0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43};

// Takes the bytes by value, so the shared constant stays unchanged.
Bytes With(Bytes bytes, size_t index, uint8_t value) {
  bytes[index] = value;
  return bytes;
}

// With fix_length, header bytes 2 and 3 are rewritten big-endian as the total size minus
// kStunHeaderSize, so each appended 8 bytes raises the length field by 8. Without it, the header
// keeps its old length and no longer matches the size.
Bytes Append(Bytes bytes, const Bytes& tail, bool fix_length) {
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  if (fix_length) {
    const size_t length = bytes.size() - kStunHeaderSize;
    bytes[2] = static_cast<uint8_t>(length >> 8);
    bytes[3] = static_cast<uint8_t>(length);
  }
  return bytes;
}

// Parsing the known vector and then writing the same attribute with kId must give identical bytes,
// which checks the XOR address coding in both directions.
TEST(StunMessageTest, ParsesAndWritesXorMappedAddress) {
  const StunParseResult parsed = ParseStunMessage(kBindingResponse);
  ASSERT_TRUE(parsed.message) << parsed.error;
  EXPECT_EQ(parsed.message->type(), STUN_BINDING_RESPONSE);
  EXPECT_EQ(parsed.message->method(), STUN_METHOD_BINDING);
  EXPECT_EQ(parsed.message->message_class(), kStunSuccess);
  EXPECT_FALSE(parsed.message->IsLegacy());
  EXPECT_EQ(parsed.message->GetAddress(STUN_ATTR_XOR_MAPPED_ADDRESS),
            rtc::SocketAddress("192.0.2.1", 32853));

  StunMessage written(STUN_BINDING_RESPONSE, kId);
  written.AddAddress(STUN_ATTR_XOR_MAPPED_ADDRESS,
                     rtc::SocketAddress("192.0.2.1", 32853));
  EXPECT_EQ(written.Write(), kBindingResponse);
}

TEST(StunMessageTest, RejectsMalformedMessages) {
  // Each case corrupts kBindingResponse in one way. Every case must yield no message and a
  // non-empty error, so a failure always carries a reason.
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"shorter than the header",
       Bytes(kBindingResponse.begin(), kBindingResponse.begin() + 19)},
      {"truncated attribute",
       Bytes(kBindingResponse.begin(), kBindingResponse.end() - 4)},
      {"first bits set", With(kBindingResponse, 0, 0x41)},
      {"length not a multiple of 4", With(kBindingResponse, 3, 0x0d)},
      {"length past the end", With(kBindingResponse, 3, 0x10)},
      {"attribute past the end", With(kBindingResponse, 23, 0x0c)},
      {"half an attribute header",
       Append(kBindingResponse, {0x00, 0x06}, false)},
      {"bad fingerprint",
       Append(kBindingResponse, {0x80, 0x28, 0x00, 0x04, 1, 2, 3, 4}, true)},
      {"short integrity",
       Append(kBindingResponse, {0x00, 0x08, 0x00, 0x04, 1, 2, 3, 4}, true)},
  };
  // The name is traced so that a failing case can be told apart from the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StunParseResult parsed = ParseStunMessage(c.bytes);
    EXPECT_FALSE(parsed.message);
    EXPECT_FALSE(parsed.error.empty());
  }
}

// kBindingResponse already has one attribute, so appending kMaxStunAttributes empty attributes
// puts the count one past the limit. Each append fixes the header length, so the count alone must
// cause the refusal.
TEST(StunMessageTest, BoundsTheNumberOfAttributes) {
  Bytes many = kBindingResponse;
  for (size_t i = 0; i < kMaxStunAttributes; ++i)
    many = Append(many, {0x80, 0x22, 0, 0}, true);
  EXPECT_FALSE(ParseStunMessage(many).message);
}

// An authenticated Allocate request whose MESSAGE-INTEGRITY (key
// MD5("user:realm:pass")) and FINGERPRINT were computed by an independent
// implementation.
const Bytes kAuthenticatedAllocate = {
    0x00, 0x03, 0x00, 0x60, 0x21, 0x12, 0xa4, 0x42, 0x01, 0x02, 0x03, 0x04,
    0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x00, 0x19, 0x00, 0x04,
    0x11, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x04, 0x75, 0x73, 0x65, 0x72,
    0x00, 0x14, 0x00, 0x05, 0x72, 0x65, 0x61, 0x6c, 0x6d, 0x00, 0x00, 0x00,
    0x00, 0x15, 0x00, 0x20, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30,
    0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30,
    0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30,
    0x00, 0x08, 0x00, 0x14, 0x16, 0xb3, 0xa8, 0x50, 0x52, 0xa2, 0xee, 0xa9,
    0x9a, 0x97, 0x1d, 0x19, 0xaf, 0x6b, 0xd1, 0x28, 0x4b, 0xfb, 0x5e, 0x83,
    0x80, 0x28, 0x00, 0x04, 0xe2, 0x22, 0x79, 0x8d,
};

// The vector is parsed and its integrity verified, then the same request is rebuilt field by field
// with the same id and key. Write must match byte for byte, so attribute order, padding and the
// placement of integrity and fingerprint all have to agree.
TEST(StunMessageTest, MatchesIntegrityAndFingerprintComputedElsewhere) {
  const auto key = LongTermCredentialKey("user", "realm", "pass");
  const StunParseResult parsed = ParseStunMessage(kAuthenticatedAllocate);
  ASSERT_TRUE(parsed.message) << parsed.error;
  EXPECT_TRUE(parsed.message->has_fingerprint());
  EXPECT_TRUE(
      VerifyMessageIntegrity(kAuthenticatedAllocate, *parsed.message, key));

  const StunMessage::TransactionId id = {0x21, 0x12, 0xa4, 0x42, 1, 2,  3,  4,
                                         5,    6,    7,    8,    9, 10, 11, 12};
  StunMessage request(TURN_ALLOCATE_REQUEST, id);
  // The shift puts 17 in the top byte of the 32-bit attribute value, with the three lower bytes
  // zero.
  request.AddUInt32(STUN_ATTR_REQUESTED_TRANSPORT, 17u << 24);
  request.AddByteString(STUN_ATTR_USERNAME, "user");
  request.AddByteString(STUN_ATTR_REALM, "realm");
  request.AddByteString(STUN_ATTR_NONCE, std::string(32, '0'));
  EXPECT_EQ(request.Write(key, /*fingerprint=*/true), kAuthenticatedAllocate);
}

// The two key bytes spot-check LongTermCredentialKey before the round trip relies on it.
TEST(StunMessageTest, IntegrityAndFingerprintRoundTrip) {
  const auto key = LongTermCredentialKey("user", "realm", "pass");
  // MD5("user:realm:pass")
  EXPECT_EQ(key[0], 0x84);
  EXPECT_EQ(key[15], 0xeb);

  StunMessage request(TURN_ALLOCATE_REQUEST, kId);
  request.AddByteString(STUN_ATTR_USERNAME, "user");
  request.AddUInt32(STUN_ATTR_REQUESTED_TRANSPORT, 17u << 24);
  const Bytes bytes = request.Write(key, /*fingerprint=*/true);
  const StunParseResult parsed = ParseStunMessage(bytes);
  ASSERT_TRUE(parsed.message) << parsed.error;
  EXPECT_TRUE(parsed.message->has_fingerprint());
  EXPECT_EQ(parsed.message->GetByteString(STUN_ATTR_USERNAME), "user");
  EXPECT_TRUE(VerifyMessageIntegrity(bytes, *parsed.message, key));

  // A key from another password must fail verification, even though the message still parses.
  // Flipping one bit at offset 25 below makes parsing itself fail, because the fingerprint covers
  // every earlier byte.
  const auto other_key = LongTermCredentialKey("user", "realm", "wrong");
  EXPECT_FALSE(VerifyMessageIntegrity(bytes, *parsed.message, other_key));
  // Any changed byte breaks the fingerprint.
  EXPECT_FALSE(ParseStunMessage(With(bytes, 25, bytes[25] ^ 1)).message);
}

// Append fixes the length so the parser reaches the trailing LIFETIME. GetUInt32 must still return
// the 600 written before integrity, and verification must still pass. Both show that bytes after
// MESSAGE-INTEGRITY are excluded from the attributes and from its hash.
TEST(StunMessageTest, IgnoresAttributesAfterIntegrity) {
  const auto key = LongTermCredentialKey("user", "realm", "pass");
  StunMessage request(TURN_REFRESH_REQUEST, kId);
  request.AddUInt32(STUN_ATTR_LIFETIME, 600);
  // A LIFETIME appended after MESSAGE-INTEGRITY is not covered by it and must
  // not count.
  const Bytes bytes =
      Append(request.Write(key), {0x00, 0x0d, 0x00, 0x04, 0, 0, 0, 0}, true);
  const StunParseResult parsed = ParseStunMessage(bytes);
  ASSERT_TRUE(parsed.message) << parsed.error;
  EXPECT_EQ(parsed.message->GetUInt32(STUN_ATTR_LIFETIME), 600u);
  EXPECT_TRUE(VerifyMessageIntegrity(bytes, *parsed.message, key));
}

// Code 600 is written with the reason StunErrorReason gives for it and must parse back as
// "Operation Not Supported". The IPv6 XOR address must survive the same trip.
TEST(StunMessageTest, ErrorCodeAndIPv6XorAddress) {
  StunMessage response(STUN_BINDING_ERROR_RESPONSE, kId);
  response.AddErrorCode(600, StunErrorReason(600));
  response.AddAddress(STUN_ATTR_XOR_PEER_ADDRESS,
                      rtc::SocketAddress("2001:db8::1", 9));
  const StunParseResult parsed = ParseStunMessage(response.Write());
  ASSERT_TRUE(parsed.message) << parsed.error;
  const auto error = parsed.message->GetErrorCode();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 600);
  EXPECT_EQ(error->reason, "Operation Not Supported");
  EXPECT_EQ(parsed.message->GetAddress(STUN_ATTR_XOR_PEER_ADDRESS),
            rtc::SocketAddress("2001:db8::1", 9));
}

// Method and class are packed into one type value and recovered by StunMethodOf and StunClassOf.
// 0xcbf43926 is the standard CRC-32 check value for "123456789".
TEST(StunMessageTest, TypeCarriesMethodAndClass) {
  EXPECT_EQ(MakeStunType(TURN_METHOD_SEND, kStunIndication),
            TURN_SEND_INDICATION);
  EXPECT_EQ(MakeStunType(TURN_METHOD_DATA, kStunIndication),
            TURN_DATA_INDICATION);
  EXPECT_EQ(MakeStunType(TURN_METHOD_ALLOCATE, kStunError), 0x0113);
  EXPECT_EQ(StunMethodOf(0x0113), TURN_METHOD_ALLOCATE);
  EXPECT_EQ(StunClassOf(0x0113), kStunError);
  EXPECT_EQ(Crc32(std::span(reinterpret_cast<const uint8_t*>("123456789"), 9)),
            0xcbf43926u);
}

// size is the frame length ReadTcpFrame reports, including for kNeedMore, so a reader knows how
// many bytes to wait for. For example, ChannelData with length 5 pads to 8, plus the 4-byte
// header, giving 12.
TEST(TurnFramingTest, FindsFrameBoundaries) {
  const struct {
    const char* name;
    Bytes bytes;
    TcpFrame::Status status;
    TcpFrame::Kind kind;
    size_t size;
  } cases[] = {
      {"three bytes",
       {0x00, 0x01, 0x00},
       TcpFrame::kNeedMore,
       TcpFrame::kStun,
       0},
      {"whole STUN", kBindingResponse, TcpFrame::kComplete, TcpFrame::kStun,
       32},
      {"STUN short",
       Bytes(kBindingResponse.begin(), kBindingResponse.end() - 1),
       TcpFrame::kNeedMore, TcpFrame::kStun, 32},
      {"STUN bad length",
       {0x00, 0x01, 0x00, 0x05},
       TcpFrame::kMalformed,
       TcpFrame::kStun,
       0},
      {"ChannelData padded",
       {0x40, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5, 0, 0, 0},
       TcpFrame::kComplete,
       TcpFrame::kChannelData,
       12},
      {"ChannelData short",
       {0x40, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5},
       TcpFrame::kNeedMore,
       TcpFrame::kChannelData,
       12},
      {"ChannelData empty",
       {0x7f, 0xff, 0x00, 0x00},
       TcpFrame::kComplete,
       TcpFrame::kChannelData,
       4},
      {"reserved bits 10",
       {0x80, 0x00, 0x00, 0x00},
       TcpFrame::kMalformed,
       TcpFrame::kStun,
       0},
      {"TLS record",
       {0x16, 0x03, 0x01, 0x02},
       TcpFrame::kMalformed,
       TcpFrame::kStun,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TcpFrame frame = ReadTcpFrame(c.bytes);
    EXPECT_EQ(frame.status, c.status);
    if (frame.status == TcpFrame::kMalformed)
      continue;
    // Cases with size 0 (too short to decide, or malformed) leave kind and size unchecked.
    if (c.size != 0) {
      EXPECT_EQ(frame.kind, c.kind);
      EXPECT_EQ(frame.size, c.size);
    }
  }
}

// 4 header bytes plus 7 payload bytes rounded up to 8 gives 12. Parsing returns the channel and
// only the 7 real bytes. The final frame claims 9 payload bytes but holds 4, so it must be
// refused.
TEST(TurnFramingTest, ChannelDataRoundTrip) {
  Bytes frame;
  const Bytes payload = {9, 8, 7, 6, 5, 4, 3};
  AppendChannelData(0x4001, payload, &frame);
  EXPECT_EQ(frame.size(), 12u);
  const auto parsed = ParseChannelData(frame);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->channel, 0x4001);
  EXPECT_EQ(Bytes(parsed->payload.begin(), parsed->payload.end()), payload);
  EXPECT_FALSE(ParseChannelData(Bytes{0x40, 0x00, 0x00, 0x09, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace cricket::internal
