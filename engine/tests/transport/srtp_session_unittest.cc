/*
 * Tests SrtpSession by pairing an outbound session with an inbound one built from mirrored keying
 * material: the sender protects RTP and RTCP and the receiver must restore the exact plaintext. A
 * parameterized test checks each profile's added bytes, that the RTP header stays readable, and
 * that tampered or replayed packets are refused. Other tests cover repeated protection of one
 * packet, per-SSRC replay windows, protecting inside a caller's buffer, and refusal of bad keys
 * and misuse. Every test skips when creation reports that no SRTP library is built in.
 */
#include "transport/srtp_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace webrtc::internal {
namespace {

using Bytes = std::vector<uint8_t>;

// Sizes both key-and-salt vectors to the profile's exact length and fills them with different
// counting bytes (local 1, 2, …; remote 0xa0, 0xa1, …), so the two directions never share a key;
// being deterministic, separate calls for sender and receiver agree.
SrtpKeyingMaterial Keys(SrtpProfile profile) {
  const size_t length =
      SrtpMasterKeyLength(profile) + SrtpMasterSaltLength(profile);
  SrtpKeyingMaterial keys;
  keys.profile = profile;
  for (size_t i = 0; i < length; ++i) {
    keys.local_key_and_salt.push_back(static_cast<uint8_t>(i + 1));
    keys.remote_key_and_salt.push_back(static_cast<uint8_t>(0xa0 + i));
  }
  return keys;
}

// The receiving side's view of `keys`: its remote key is our local one.
SrtpKeyingMaterial Mirrored(SrtpKeyingMaterial keys) {
  std::swap(keys.local_key_and_salt, keys.remote_key_and_salt);
  return keys;
}

// Builds a 12-byte RTP header with the sequence number big-endian in bytes 2–3 and the SSRC
// big-endian in bytes 8–11.
Bytes RtpPacket(uint16_t sequence, uint32_t ssrc = 0x11223344) {
  Bytes packet = {0x80,
                  96,
                  static_cast<uint8_t>(sequence >> 8),
                  static_cast<uint8_t>(sequence),
                  0,
                  0,
                  0x10,
                  0,
                  static_cast<uint8_t>(ssrc >> 24),
                  static_cast<uint8_t>(ssrc >> 16),
                  static_cast<uint8_t>(ssrc >> 8),
                  static_cast<uint8_t>(ssrc)};
  // Adds 40 payload bytes that depend on the sequence, so packets differ; each packet is 52 bytes.
  for (int i = 0; i < 40; ++i)
    packet.push_back(static_cast<uint8_t>(sequence + i));
  return packet;
}

// A receiver report without blocks, plus an SDES-sized tail.
Bytes RtcpPacket() {
  // 20 bytes: an 8-byte report followed by a 12-byte SDES packet, each length field counting
  // 32-bit words minus one.
  return {0x80, 201, 0,    1,    0x11, 0x22, 0x33, 0x44, 0x81, 202,
          0,    2,   0x11, 0x22, 0x33, 0x44, 1,    2,    'a',  'b'};
}

class SrtpPair {
 public:
  explicit SrtpPair(SrtpProfile profile) {
    std::string error;
    sender = SrtpSession::Create(Keys(profile),
                                 SrtpSession::Direction::kOutbound, &error);
    receiver = SrtpSession::Create(Mirrored(Keys(profile)),
                                   SrtpSession::Direction::kInbound, &error);
    // `error` is shared by both Create calls, so a receiver failure overwrites the sender's
    // message; a build without SRTP is recognised only from the sender's error text.
    unavailable = !sender && error.find("no SRTP library") != std::string::npos;
    EXPECT_TRUE(unavailable || (sender && receiver)) << error;
  }
  std::unique_ptr<SrtpSession> sender;
  std::unique_ptr<SrtpSession> receiver;
  bool unavailable = false;
};

struct ProfileCase {
  SrtpProfile profile;
  size_t rtp_overhead;   // auth tag
  size_t rtcp_overhead;  // auth tag and SRTCP index
};

class SrtpSessionProfileTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(SrtpSessionProfileTest, RoundTripsAndRefusesTamperedOrReplayed) {
  const ProfileCase& c = GetParam();
  SrtpPair pair(c.profile);
  if (pair.unavailable)
    GTEST_SKIP() << "no SRTP library in this build";
  ASSERT_TRUE(pair.sender && pair.receiver);

  const Bytes rtp = RtpPacket(7);
  Bytes packet = rtp;
  // Leaves capacity for the largest overhead any profile adds, since protection grows the vector.
  packet.reserve(rtp.size() + SrtpSession::kMaxOverhead);
  ASSERT_TRUE(pair.sender->ProtectRtp(&packet));
  EXPECT_EQ(packet.size(), rtp.size() + c.rtp_overhead);
  // Bytes 0–11 are the fixed RTP header built by RtpPacket.
  EXPECT_TRUE(std::equal(rtp.begin(), rtp.begin() + 12, packet.begin()))
      << "the header stays in the clear";
  EXPECT_NE(Bytes(packet.begin() + 12, packet.begin() + rtp.size()),
            Bytes(rtp.begin() + 12, rtp.end()))
      << "the payload is encrypted";

  Bytes tampered = packet;
  // Flipping one payload bit breaks authentication; the receiver must not record it as seen, since
  // the intact copy is accepted afterwards.
  tampered[20] ^= 0x04;
  EXPECT_FALSE(pair.receiver->UnprotectRtp(&tampered));
  // Copied before unprotecting because UnprotectRtp rewrites `packet` in place.
  Bytes replayed = packet;
  ASSERT_TRUE(pair.receiver->UnprotectRtp(&packet));
  EXPECT_EQ(packet, rtp);
  // The same authentic packet a second time is refused by the replay check.
  EXPECT_FALSE(pair.receiver->UnprotectRtp(&replayed));

  const Bytes rtcp = RtcpPacket();
  packet = rtcp;
  ASSERT_TRUE(pair.sender->ProtectRtcp(&packet));
  EXPECT_EQ(packet.size(), rtcp.size() + c.rtcp_overhead);
  tampered = packet;
  // Byte 10 lies inside the second RTCP packet, past the first 8 bytes.
  tampered[10] ^= 0x80;
  EXPECT_FALSE(pair.receiver->UnprotectRtcp(&tampered));
  replayed = packet;
  ASSERT_TRUE(pair.receiver->UnprotectRtcp(&packet));
  EXPECT_EQ(packet, rtcp);
  EXPECT_FALSE(pair.receiver->UnprotectRtcp(&replayed));
}

// RFC 5764 4.1.2 and RFC 7714: SRTCP keeps an 80-bit tag under the 32-bit
// profile; GCM tags are 16 bytes. SRTCP adds its 4-byte index.
INSTANTIATE_TEST_SUITE_P(
    Profiles,
    SrtpSessionProfileTest,
    ::testing::Values(ProfileCase{SrtpProfile::kAes128CmSha1_80, 10, 14},
                      ProfileCase{SrtpProfile::kAes128CmSha1_32, 4, 14},
                      ProfileCase{SrtpProfile::kAeadAes128Gcm, 16, 20},
                      ProfileCase{SrtpProfile::kAeadAes256Gcm, 16, 20}),
    [](const ::testing::TestParamInfo<ProfileCase>& param_info) {
      // Drops the first five characters of the profile name, e.g. "SRTP_AEAD_AES_256_GCM" becomes
      // "AEAD_AES_256_GCM".
      return std::string(SrtpProfileName(param_info.param.profile)).substr(5);
    });

TEST(SrtpSessionTest, ResentPacketsAreProtectedAgainTheSameWay) {
  SrtpPair pair(SrtpProfile::kAeadAes128Gcm);
  if (pair.unavailable)
    GTEST_SKIP() << "no SRTP library in this build";
  Bytes first = RtpPacket(100);
  Bytes again = first;
  ASSERT_TRUE(pair.sender->ProtectRtp(&first));
  ASSERT_TRUE(pair.sender->ProtectRtp(&again));
  // Protecting the same sequence and SSRC twice yields identical bytes, so a resent packet looks
  // like the first.
  EXPECT_EQ(first, again);
  EXPECT_TRUE(pair.receiver->UnprotectRtp(&again));
}

TEST(SrtpSessionTest, EachSsrcHasItsOwnSequenceAndLateWindow) {
  SrtpPair pair(SrtpProfile::kAes128CmSha1_80);
  if (pair.unavailable)
    GTEST_SKIP() << "no SRTP library in this build";
  std::vector<Bytes> protected_packets;
  // All 1101 packets are protected in order, but the receiver first sees only the newest, so its
  // window is anchored at 1100.
  for (uint16_t sequence = 0; sequence <= 1100; ++sequence) {
    Bytes packet = RtpPacket(sequence);
    ASSERT_TRUE(pair.sender->ProtectRtp(&packet));
    protected_packets.push_back(std::move(packet));
  }
  Bytes newest = protected_packets[1100];
  ASSERT_TRUE(pair.receiver->UnprotectRtp(&newest));
  // A retransmission 900 packets late is still in the window of 1024; one
  // 1050 late is not.
  Bytes late = protected_packets[200];
  EXPECT_TRUE(pair.receiver->UnprotectRtp(&late));
  Bytes too_late = protected_packets[50];
  EXPECT_FALSE(pair.receiver->UnprotectRtp(&too_late));

  // Another SSRC starts its own window at the same sequence numbers.
  Bytes other = RtpPacket(50, 0x55667788);
  // Kept to compare with the in-place result of UnprotectRtp.
  const Bytes plain = other;
  ASSERT_TRUE(pair.sender->ProtectRtp(&other));
  ASSERT_TRUE(pair.receiver->UnprotectRtp(&other));
  EXPECT_EQ(other, plain);
}

TEST(SrtpSessionTest, ProtectsInTheCallersBufferWhenItHasRoom) {
  SrtpPair pair(SrtpProfile::kAeadAes128Gcm);
  if (pair.unavailable)
    GTEST_SKIP() << "no SRTP library in this build";
  const Bytes rtp = RtpPacket(9);
  Bytes cramped = rtp;
  // Room one byte short of kMaxOverhead; the call fails and leaves `length` at the plaintext size.
  cramped.resize(rtp.size() + SrtpSession::kMaxOverhead - 1);
  size_t length = rtp.size();
  EXPECT_FALSE(pair.sender->ProtectRtp(cramped, &length));
  EXPECT_EQ(length, rtp.size());

  Bytes buffer = rtp;
  // With full room, `length` goes in as the plaintext size and comes out as the protected size,
  // here plus the 16-byte GCM tag.
  buffer.resize(rtp.size() + SrtpSession::kMaxOverhead, 0xee);
  ASSERT_TRUE(pair.sender->ProtectRtp(buffer, &length));
  EXPECT_EQ(length, rtp.size() + 16);
  size_t plain_length = 0;
  // The span covers only the protected bytes, not the 0xee filler after them; `plain_length`
  // receives the restored size.
  ASSERT_TRUE(pair.receiver->UnprotectRtp(
      std::span<uint8_t>(buffer.data(), length), &plain_length));
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + plain_length), rtp);
}

TEST(SrtpSessionTest, RefusesWrongKeysAndWrongUse) {
  SrtpPair pair(SrtpProfile::kAeadAes256Gcm);
  if (pair.unavailable)
    GTEST_SKIP() << "no SRTP library in this build";
  std::string error;
  SrtpKeyingMaterial short_keys = Keys(SrtpProfile::kAeadAes256Gcm);
  // Cuts the 44 bytes this profile needs down to 30, which the error message reports.
  short_keys.local_key_and_salt.resize(30);
  EXPECT_FALSE(SrtpSession::Create(short_keys,
                                   SrtpSession::Direction::kOutbound, &error));
  EXPECT_EQ(
      error,
      "SRTP key and salt of 30 bytes for SRTP_AEAD_AES_256_GCM (need 44)");
  EXPECT_FALSE(SrtpSession::Create(SrtpKeyingMaterial{},
                                   SrtpSession::Direction::kInbound, &error));

  Bytes packet = RtpPacket(1);
  const Bytes plain = packet;
  // A session used against its direction refuses, and the packet stays unchanged.
  EXPECT_FALSE(pair.receiver->ProtectRtp(&packet));
  EXPECT_FALSE(pair.sender->UnprotectRtp(&packet));
  EXPECT_EQ(packet, plain);
  // 11 bytes is one short of the fixed RTP header; both directions refuse and the size is
  // untouched.
  Bytes truncated(packet.begin(), packet.begin() + 11);
  EXPECT_FALSE(pair.sender->ProtectRtp(&truncated));
  EXPECT_EQ(truncated.size(), 11u);
  EXPECT_FALSE(pair.receiver->UnprotectRtp(&truncated));
  Bytes short_rtcp = RtcpPacket();
  // Four bytes cannot hold an SRTCP packet, so unprotecting it fails.
  short_rtcp.resize(4);
  EXPECT_FALSE(pair.receiver->UnprotectRtcp(&short_rtcp));
}

}  // namespace
}  // namespace webrtc::internal
