// Compound RTCP from a peer, read byte by byte as the network delivers it,
// and the sender reports we write.
#include "rtp/rtcp_packets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace webrtc::internal {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the value in network byte order, most significant byte first.
void Put32(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(value >> shift));
}

Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (const uint32_t word : words)
    Put32(out, word);
  return out;
}

// One RTCP packet; `length_words` overrides the length field when given.
Bytes Packet(uint8_t count,
             uint8_t type,
             const Bytes& body,
             uint8_t padding = 0,
             int length_words = -1) {
  // Version 2 goes in the top two bits (0x80), the P bit 0x20 is set when padding is requested,
  // and the count or format fills the low five bits. For example, Packet(1, 206, ...) starts with
  // 0x81, 0xCE.
  Bytes out = {static_cast<uint8_t>(0x80 | (padding ? 0x20 : 0) | count), type};
  Bytes padded = body;
  // padding is the total number of padding bytes, including the last one that holds the count. A
  // padding of 8 appends seven zeros and then 8.
  for (int i = 1; i < padding; ++i)
    padded.push_back(0);
  if (padding)
    padded.push_back(padding);
  // The length field counts 32-bit words after the 4-byte header. For kPli the body is 8 bytes,
  // giving length 2, and the packet is (2 + 1) * 4 = 12 bytes.
  const int length = length_words >= 0 ? length_words
                                       : static_cast<int>(padded.size() / 4);
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(static_cast<uint8_t>(length));
  out.insert(out.end(), padded.begin(), padded.end());
  return out;
}

Bytes Join(std::initializer_list<Bytes> packets) {
  Bytes out;
  for (const Bytes& packet : packets)
    out.insert(out.end(), packet.begin(), packet.end());
  return out;
}

constexpr uint32_t kPeer = 0xAAAA0001;
constexpr uint32_t kMedia = 0xBBBB0002;

// Report block: source SSRC, then fraction lost and cumulative lost packed into the second word,
// extended highest sequence, jitter 12, last SR and delay since last SR 655.
const Bytes kBlock = Words({kMedia, 0x40FFFFFE, 0x00020010, 12, 0x11112222, 655});
// Sender SSRC and five words of sender info, followed by one report block, which matches the count
// of 1.
const Bytes kSr = Packet(1, 200, Join({Words({kPeer, 1, 2, 3, 4, 5}), kBlock}));
const Bytes kRr = Packet(1, 201, Join({Words({kPeer}), kBlock}));
// One chunk: the SSRC, item type 1 with length 2 and the text "ab", then zero bytes that end the
// chunk and fill it out to a word boundary.
const Bytes kSdes = Packet(1, 202, Join({Words({kPeer}), {1, 2, 'a', 'b', 0, 0, 0, 0}}));
const Bytes kPli = Packet(1, 206, Words({kPeer, kMedia}));
// Format 4: the media SSRC word of the header is 0, followed by two entries. Each entry is an SSRC
// plus a word with the sequence number in its top byte, so the parse yields kMedia and kMedia + 1.
const Bytes kFir = Packet(4, 206, Words({kPeer, 0, kMedia, 0x07000000, kMedia + 1, 0}));
// Generic NACK with PID 100 and bitmask 0x0005. Bits 0 and 2 add 101 and 103.
const Bytes kNack = Packet(1, 205, Words({kPeer, kMedia, (100u << 16) | 0x0005}));
// Format 15 on type 205 is transport-wide feedback, which the parser skips along with APP.
const Bytes kTransportCc = Packet(15, 205, Words({kPeer, kMedia, 1, 2}));
const Bytes kApp = Packet(0, 204, Words({kPeer, 0x41424344}));
// A count of 2 lists two SSRCs, both of which must show up in bye_ssrcs.
const Bytes kBye = Packet(2, 203, Words({kPeer, kMedia}));
// REMB: one SSRC, exponent 3, mantissa 0x12345: 0x12345 << 3 bits/s.
const Bytes kRemb =
    Packet(15, 206, Join({Words({kPeer, 0}), {'R', 'E', 'M', 'B', 1, (3 << 2) | 1, 0x23, 0x45},
                          Words({kMedia})}));

// Every field defaults to empty, so each case names only what it expects. nacked is the flat list
// of all NACKed sequence numbers.
struct Expected {
  size_t report_blocks = 0;
  std::vector<uint32_t> pli{};
  std::vector<uint32_t> fir{};
  std::vector<uint16_t> nacked{};  // of every NACK, in order
  std::vector<uint32_t> bye{};
  std::optional<uint64_t> remb{};
};

TEST(RtcpPacketsTest, ParsesCompoundPacketsAndStopsAtTheFirstFault) {
  Bytes truncated_block = kSr;  // says one block, carries only half of it
  truncated_block.resize(truncated_block.size() - 12);
  // Removing three words from the length keeps the packet consistent with its bytes. The count of
  // 1 still asks for a 24-byte block where only 12 remain.
  truncated_block[3] -= 3;
  struct Case {
    const char* name;
    Bytes data;
    Expected expected;
  } cases[] = {
      {"SR, SDES, NACK", Join({kSr, kSdes, kNack}), {.report_blocks = 1, .nacked = {100, 101, 103}}},
      {"RR, PLI, FIR, REMB, BYE", Join({kRr, kPli, kFir, kRemb, kBye}),
       {.report_blocks = 1,
        .pli = {kMedia},
        .fir = {kMedia, kMedia + 1},
        .bye = {kPeer, kMedia},
        .remb = 0x12345u << 3}},
      {"reduced size: a lone PLI", kPli, {.pli = {kMedia}}},
      {"reduced size: a lone NACK", kNack, {.nacked = {100, 101, 103}}},
      {"transport-cc and APP are skipped", Join({kRr, kTransportCc, kApp, kPli}),
       {.report_blocks = 1, .pli = {kMedia}}},
      {"padding on the last packet", Join({kRr, Packet(1, 206, Words({kPeer, kMedia}), 8)}),
       {.report_blocks = 1, .pli = {kMedia}}},
      {"padding count of zero ends the parse",
       [] {
         // Padding of 4 is three zeros and the count. Setting the count to zero makes the packet
         // invalid, so the parse keeps the RR and drops this PLI and the BYE after it.
         Bytes pli = Packet(1, 206, Words({kPeer, kMedia}), 4);
         pli.back() = 0;
         return Join({kRr, pli, kBye});
       }(),
       {.report_blocks = 1}},
      {"padding longer than the packet ends the parse",
       [] {
         Bytes pli = Packet(1, 206, Words({kPeer, kMedia}), 4);
         pli.back() = 13;  // the body is 12 bytes
         return Join({kRr, pli, kBye});
       }(),
       {.report_blocks = 1}},
      {"overlong second packet keeps the first", Join({kRr, Packet(1, 206, Words({kPeer, kMedia}), 0, 9)}),
       {.report_blocks = 1}},
      {"report count beyond the packet", Join({truncated_block, kPli}), {}},
      {"feedback without its media SSRC", Join({kRr, Packet(1, 206, Words({kPeer})), kPli}), {.report_blocks = 1}},
      {"BYE count beyond the packet", Join({kRr, Packet(3, 203, Words({kPeer, kMedia})), kPli}),
       {.report_blocks = 1}},
      {"trailing bytes that are no packet", Join({kRr, kPli, {0x80, 0xC8}}), {.report_blocks = 1, .pli = {kMedia}}},
      {"RTP after RTCP", Join({kRr, {0x80, 96, 0, 0}, kPli}), {.report_blocks = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first packet's header is read in every case, so a value is returned and sender_ssrc is
    // kPeer even when its report block is cut short.
    const auto feedback = ParseRtcpCompound(c.data);
    ASSERT_TRUE(feedback.has_value());
    EXPECT_EQ(feedback->sender_ssrc, kPeer);
    EXPECT_EQ(feedback->report_blocks.size(), c.expected.report_blocks);
    EXPECT_EQ(feedback->pli_media_ssrcs, c.expected.pli);
    EXPECT_EQ(feedback->fir_media_ssrcs, c.expected.fir);
    std::vector<uint16_t> nacked;
    for (const RtcpNack& nack : feedback->nacks) {
      EXPECT_EQ(nack.media_ssrc, kMedia);
      nacked.insert(nacked.end(), nack.sequence_numbers.begin(),
                    nack.sequence_numbers.end());
    }
    EXPECT_EQ(nacked, c.expected.nacked);
    EXPECT_EQ(feedback->bye_ssrcs, c.expected.bye);
    EXPECT_EQ(feedback->remb_bitrate_bps, c.expected.remb);
  }
}

TEST(RtcpPacketsTest, RejectsWhatIsNotRtcp) {
  // Rejected as a whole: no data, fewer than four bytes, a first length beyond the data, a version
  // other than 2, and second bytes 96 and 224, which are outside the RTCP types.
  const Bytes cases[] = {
      {},
      {0x80, 200, 0},                               // shorter than a header
      Packet(1, 206, Words({kPeer, kMedia}), 0, 3),  // longer than the data
      [] { Bytes b = kPli; b[0] = 0x41; return b; }(),  // version 1
      [] { Bytes b = kPli; b[1] = 96; return b; }(),    // an RTP payload type
      [] { Bytes b = kPli; b[1] = 224; return b; }(),
  };
  for (const Bytes& data : cases)
    EXPECT_FALSE(ParseRtcpCompound(data).has_value()) << data.size();
}

TEST(RtcpPacketsTest, TellsRtcpFromRtpOnOnePort) {
  const struct {
    Bytes data;
    bool rtcp;
  } cases[] = {
      {kPli, true},
      {kSr, true},
      {{0x80, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, false},   // RTP, payload type 96
      {{0x80, 0xE0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, false}, // marker, payload type 96
      {{0x80, 0xC8, 0}, false},                            // too short for a header
      {{0x40, 0xC8, 0, 1}, false},                         // version 1
  };
  // Only version 2 packets with at least a header whose second byte is an RTCP type, here 206 and
  // 200, count as RTCP. Payload type 96, with or without the marker bit, does not.
  for (const auto& c : cases)
    EXPECT_EQ(IsRtcpPacket(c.data), c.rtcp) << int{c.data[1]};
}

TEST(RtcpPacketsTest, ReadsReportBlockFields) {
  const auto feedback = ParseRtcpCompound(kRr);
  ASSERT_TRUE(feedback && feedback->report_blocks.size() == 1);
  const RtcpReportBlock& block = feedback->report_blocks[0];
  EXPECT_EQ(block.source_ssrc, kMedia);
  // fraction_lost is the top byte of the second block word 0x40FFFFFE. The remaining 0xFFFFFE is
  // the cumulative count.
  EXPECT_EQ(block.fraction_lost, 0x40);
  EXPECT_EQ(block.cumulative_lost, -2);  // 24-bit two's complement
  EXPECT_EQ(block.extended_highest_sequence, 0x00020010u);
  EXPECT_EQ(block.jitter, 12u);
  EXPECT_EQ(block.last_sr, 0x11112222u);
  EXPECT_EQ(block.delay_since_last_sr, 655u);
}

TEST(RtcpPacketsTest, NackMaskExpandsAcrossTheSequenceWrap) {
  // PID 65534 with bits 0, 1 and 15: 65535, 0 and 14 follow it.
  const Bytes nack = Packet(1, 205, Words({kPeer, kMedia, (65534u << 16) | 0x8003, (7u << 16)}));
  const auto feedback = ParseRtcpCompound(nack);
  ASSERT_TRUE(feedback && feedback->nacks.size() == 1);
  // The second word, 7 << 16, has an empty mask, so it adds only its PID 7 after the first word's
  // list.
  EXPECT_EQ(feedback->nacks[0].sequence_numbers,
            (std::vector<uint16_t>{65534, 65535, 0, 14, 7}));
}

TEST(RtcpPacketsTest, RembWithAHugeExponentSaturates) {
  // The byte 0xFF holds exponent 63 in its top six bits and the top mantissa bits. Shifting
  // mantissa 0x3FFFF left by 63 overflows 64 bits, so the result must saturate.
  const Bytes remb = Packet(15, 206, Join({Words({kPeer, 0}), {'R', 'E', 'M', 'B', 0, 0xFF, 0xFF, 0xFF}}));
  const auto feedback = ParseRtcpCompound(remb);
  ASSERT_TRUE(feedback.has_value());
  EXPECT_EQ(feedback->remb_bitrate_bps, UINT64_MAX);
}

// The length field of every packet of a compound covers exactly its bytes.
std::vector<uint8_t> PacketTypes(const Bytes& compound) {
  std::vector<uint8_t> types;
  size_t offset = 0;
  while (offset + 4 <= compound.size()) {
    EXPECT_EQ(compound[offset] >> 6, 2);
    types.push_back(compound[offset + 1]);
    // Each step skips the header word plus length words, so length 6 moves the offset by 28 bytes.
    // The final offset must equal the size, so a length that over- or under-counts fails.
    offset += ((compound[offset + 2] << 8 | compound[offset + 3]) + 1) * 4;
  }
  EXPECT_EQ(offset, compound.size());
  return types;
}

TEST(RtcpPacketsTest, SenderReportCarriesItsFieldsAndTheCname) {
  // Sizes 0 to 5 cover every remainder of the SDES padding. 254, 255 and 300 surround the one-byte
  // item length, and 300 is cut to 255.
  for (const size_t cname_size : {0, 1, 2, 3, 4, 5, 254, 255, 300}) {
    SCOPED_TRACE(cname_size);
    const std::string cname(cname_size, 'c');
    const Bytes sr = BuildSenderReport(0x01020304, 0x1122334455667788, 90000, 7, 1234, cname);
    EXPECT_EQ(PacketTypes(sr), (std::vector<uint8_t>{200, 202}));
    // 0x80C80006 is version 2, count 0, type 200 and length 6, that is, 28 bytes. It is followed
    // by the SSRC, the 64-bit NTP time as two words, the RTP timestamp, the packet count and the
    // octet count.
    EXPECT_EQ(Bytes(sr.begin(), sr.begin() + 28),
              Words({0x80C80006, 0x01020304, 0x11223344, 0x55667788, 90000, 7, 1234}));
    // SDES: one chunk for the SSRC, CNAME item, then at least one end byte.
    EXPECT_EQ(sr[28], 0x81);
    EXPECT_EQ(Bytes(sr.begin() + 32, sr.begin() + 36), Words({0x01020304}));
    const size_t written = std::min<size_t>(cname_size, 255);
    // The CNAME item type 1 followed by its length byte. For 300 characters the length is 255 and
    // only the first 255 follow.
    EXPECT_EQ(sr[36], 1);
    EXPECT_EQ(sr[37], written);
    EXPECT_EQ(std::string(sr.begin() + 38, sr.begin() + 38 + written), cname.substr(0, written));
    // At least one zero byte must end the chunk, even when the text ends on a word boundary, as
    // with 2 characters.
    ASSERT_GT(sr.size(), 38 + written);
    for (size_t i = 38 + written; i < sr.size(); ++i)
      EXPECT_EQ(sr[i], 0);
    const auto parsed = ParseRtcpCompound(sr);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->sender_ssrc, 0x01020304u);
  }
}

TEST(RtcpPacketsTest, ByeFollowsASenderReport) {
  // BuildBye output is a sender report followed by a BYE that names only the sender's own SSRC.
  const Bytes bye = BuildBye(0x01020304, 5, 6, 7, 8);
  EXPECT_EQ(PacketTypes(bye), (std::vector<uint8_t>{200, 203}));
  const auto parsed = ParseRtcpCompound(bye);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->bye_ssrcs, (std::vector<uint32_t>{0x01020304}));
}

TEST(RtcpPacketsTest, NtpTimeFromUnixMicros) {
  // NTP seconds count from 1900, 2,208,988,800 seconds before the Unix epoch, and sit in the top
  // 32 bits. The low 32 bits hold the fraction, so half a second is 0x80000000.
  constexpr uint64_t kEpoch = 2'208'988'800ull << 32;
  struct Case {
    int64_t unix_micros;
    uint64_t ntp;
  } cases[] = {
      {0, kEpoch},
      {1'500'000, kEpoch + (1ull << 32) + 0x80000000},
      {250'000, kEpoch + 0x40000000},
      {-500'000, kEpoch - 0x80000000},
      // 2036-02-07 06:28:16: the NTP seconds wrap to era 1.
      {2'085'978'496'000'000, 0},
      {2'085'978'497'000'001, (1ull << 32) + 4294},
  };
  // For example, 1,500,000 microseconds is one second plus 0x80000000. In the last case, one
  // microsecond is 2^32 / 10^6, about 4294.97, which truncates to 4294.
  for (const Case& c : cases)
    EXPECT_EQ(NtpTimeFromUnixMicros(c.unix_micros), c.ntp) << c.unix_micros;
}

}  // namespace
}  // namespace webrtc::internal
