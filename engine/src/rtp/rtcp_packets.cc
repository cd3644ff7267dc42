/*
 * Parses and builds RTCP compound packets. ParseRtcpCompound walks the compound with ReadPacket,
 * which checks each header and strips padding, and hands each packet to ParsePacket, which
 * dispatches on the packet type to fill one RtcpFeedback with report blocks, BYE sources, NACKed
 * sequence numbers, PLI and FIR targets and a REMB bitrate. The builders emit a sender report with
 * no report blocks followed by an SDES CNAME chunk or a BYE, written big-endian through the Append
 * helpers. NtpTimeFromUnixMicros produces the 64-bit NTP timestamp the sender report carries.
 */
#include "rtp/rtcp_packets.h"

#include <algorithm>
#include <limits>

namespace webrtc::internal {
namespace {

// Sizes in bytes: header, one report block, the sender info that follows the SSRC in an SR, and
// the longest CNAME an 8-bit length can state.
constexpr size_t kHeaderSize = 4;
constexpr size_t kReportBlockSize = 24;
constexpr size_t kSenderInfoSize = 20;
constexpr size_t kCnameMaxSize = 255;

constexpr uint8_t kSenderReport = 200;
constexpr uint8_t kReceiverReport = 201;
constexpr uint8_t kSourceDescription = 202;
constexpr uint8_t kGoodbye = 203;
constexpr uint8_t kTransportFeedback = 205;
constexpr uint8_t kPayloadFeedback = 206;

// Feedback message types, carried in the count field: one for transport feedback, three for
// payload feedback.
constexpr uint8_t kGenericNack = 1;
constexpr uint8_t kPictureLoss = 1;
constexpr uint8_t kFullIntraRequest = 4;
constexpr uint8_t kApplicationFeedback = 15;

constexpr uint8_t kSdesEnd = 0;
constexpr uint8_t kSdesCname = 1;

// Seconds from the NTP era (1900) to the Unix epoch (1970).
constexpr int64_t kNtpToUnixSeconds = 2'208'988'800;

// Big-endian readers; every caller has checked that the bytes exist.
uint16_t Read16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t Read24(const uint8_t* p) {
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}
uint32_t Read32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
         (uint32_t{p[2]} << 8) | p[3];
}

// One packet of a compound: its header fields and its body after the
// 4-byte header, padding removed.
struct RtcpPacket {
  // The header's low five bits, whose meaning depends on the packet type.
  uint8_t count = 0;  // RC, SC or FMT
  uint8_t type = 0;
  std::span<const uint8_t> body;
};

enum class NextPacket { kParsed, kEnd, kMalformed };

// On success advances rest past the packet, padding included, so repeated calls walk the compound;
// on kMalformed rest is left unchanged.
NextPacket ReadPacket(std::span<const uint8_t>& rest, RtcpPacket& packet) {
  if (rest.empty())
    return NextPacket::kEnd;
  // Version must be 2 and the packet type 192..223, the same range IsRtcpPacket checks.
  if (rest.size() < kHeaderSize || (rest[0] >> 6) != 2 || rest[1] < 192 ||
      rest[1] > 223) {
    return NextPacket::kMalformed;
  }
  // The length field counts 32-bit words minus one: a field of 1 means an 8-byte packet, header
  // included.
  const size_t size = (size_t{Read16(&rest[2])} + 1) * 4;
  if (size > rest.size())
    return NextPacket::kMalformed;
  size_t body_size = size - kHeaderSize;
  if (rest[0] & 0x20) {  // padding: its last byte counts the padding octets
    const uint8_t padding = rest[size - 1];
    // A padding count of 0 or larger than the body is rejected; a 12-byte packet with padding 8 is
    // accepted and leaves an empty body.
    if (padding == 0 || padding > body_size)
      return NextPacket::kMalformed;
    body_size -= padding;
  }
  packet.count = rest[0] & 0x1F;
  packet.type = rest[1];
  packet.body = rest.subspan(kHeaderSize, body_size);
  rest = rest.subspan(size);
  return NextPacket::kParsed;
}

RtcpReportBlock ReadReportBlock(const uint8_t* p) {
  RtcpReportBlock block;
  block.source_ssrc = Read32(p);
  block.fraction_lost = p[4];
  // Sign-extended from 24 bits: 0xFFFFFF gives -1 and 0x000005 gives 5.
  const uint32_t lost = Read24(p + 5);  // 24-bit two's complement
  block.cumulative_lost =
      (lost & 0x800000) ? static_cast<int32_t>(lost) - 0x1000000
                        : static_cast<int32_t>(lost);
  block.extended_highest_sequence = Read32(p + 8);
  block.jitter = Read32(p + 12);
  block.last_sr = Read32(p + 16);
  block.delay_since_last_sr = Read32(p + 20);
  return block;
}

bool ParseReports(std::span<const uint8_t> blocks,
                  uint8_t count,
                  RtcpFeedback& feedback) {
  // Every block the count announces must fit, so count 2 needs 48 bytes; extra bytes after the
  // blocks are ignored.
  if (blocks.size() < count * kReportBlockSize)
    return false;
  for (size_t i = 0; i < count; ++i)
    feedback.report_blocks.push_back(
        ReadReportBlock(blocks.data() + i * kReportBlockSize));
  return true;
}

bool ParseBye(const RtcpPacket& packet, RtcpFeedback& feedback) {
  // Each of the count sources is a 4-byte SSRC; any bytes after them are ignored.
  if (packet.body.size() < packet.count * 4u)
    return false;
  for (size_t i = 0; i < packet.count; ++i)
    feedback.bye_ssrcs.push_back(Read32(packet.body.data() + i * 4));
  return true;
}

// Each FCI entry is a packet id and a bitmask of the 16 that follow it.
void ParseNack(uint32_t media_ssrc,
               std::span<const uint8_t> fci,
               RtcpFeedback& feedback) {
  // FCI shorter than one entry adds no NACK at all; trailing bytes short of a full entry are
  // skipped by the loop.
  if (fci.size() < 4)
    return;
  RtcpNack& nack = feedback.nacks.emplace_back();
  nack.media_ssrc = media_ssrc;
  for (size_t offset = 0; offset + 4 <= fci.size(); offset += 4) {
    const uint16_t packet_id = Read16(&fci[offset]);
    const uint16_t bitmask = Read16(&fci[offset + 2]);
    nack.sequence_numbers.push_back(packet_id);
    // Bit n reports packet_id + n + 1: id 100 with mask 0x0005 yields 100, 101 and 103, and ids
    // wrap past 65535 to 0.
    for (int bit = 0; bit < 16; ++bit) {
      if (bitmask & (1 << bit))
        nack.sequence_numbers.push_back(
            static_cast<uint16_t>(packet_id + bit + 1));
    }
  }
}

// REMB: "REMB", the SSRC count, then 6 bits of exponent and 18 of mantissa.
void ParseRemb(std::span<const uint8_t> fci, RtcpFeedback& feedback) {
  if (fci.size() < 8 || fci[0] != 'R' || fci[1] != 'E' || fci[2] != 'M' ||
      fci[3] != 'B') {
    return;
  }
  // fci[4] is the SSRC count and goes unused; the exponent is the top 6 bits of fci[5] and the
  // mantissa the low 18 bits of fci[5..7].
  const uint8_t exponent = fci[5] >> 2;
  const uint64_t mantissa = Read24(&fci[5]) & 0x3FFFF;
  const int mantissa_bits = 18;
  // Exponent 2 and mantissa 1000 give 4000 bps; a shift that would push mantissa bits past bit 63
  // saturates to the uint64 maximum.
  feedback.remb_bitrate_bps =
      exponent + mantissa_bits > 64 && (mantissa >> (64 - exponent)) != 0
          ? std::numeric_limits<uint64_t>::max()
          : mantissa << exponent;
}

bool ParseFeedback(const RtcpPacket& packet, RtcpFeedback& feedback) {
  // The body starts with the sender SSRC and the media SSRC; the FCI follows.
  if (packet.body.size() < 8)
    return false;
  const uint32_t media_ssrc = Read32(&packet.body[4]);
  const std::span<const uint8_t> fci = packet.body.subspan(8);
  if (packet.type == kTransportFeedback) {
    // Other transport feedback formats are accepted without effect, so the walk continues.
    if (packet.count == kGenericNack)
      ParseNack(media_ssrc, fci, feedback);
    return true;
  }
  switch (packet.count) {
    case kPictureLoss:
      feedback.pli_media_ssrcs.push_back(media_ssrc);
      break;
    case kFullIntraRequest:
      // The requested sources are in the entries: SSRC, sequence, reserved.
      for (size_t offset = 0; offset + 8 <= fci.size(); offset += 8)
        feedback.fir_media_ssrcs.push_back(Read32(&fci[offset]));
      break;
    // Application feedback is read as REMB; any other content leaves the bitrate unchanged.
    case kApplicationFeedback:
      ParseRemb(fci, feedback);
      break;
    default:
      break;
  }
  return true;
}

// A false result ends the walk over the compound in ParseRtcpCompound.
bool ParsePacket(const RtcpPacket& packet, RtcpFeedback& feedback) {
  switch (packet.type) {
    case kSenderReport:
      // SR body: sender SSRC, 20 bytes of sender info, then the report blocks.
      return packet.body.size() >= 4 + kSenderInfoSize &&
             ParseReports(packet.body.subspan(4 + kSenderInfoSize),
                          packet.count, feedback);
    case kReceiverReport:
      return packet.body.size() >= 4 &&
             ParseReports(packet.body.subspan(4), packet.count, feedback);
    case kGoodbye:
      return ParseBye(packet, feedback);
    case kTransportFeedback:
    case kPayloadFeedback:
      return ParseFeedback(packet, feedback);
    default:  // SDES, APP, XR, ...: nothing a sender acts on
      return true;
  }
}

void Append16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}
void Append32(std::vector<uint8_t>& out, uint32_t value) {
  Append16(out, static_cast<uint16_t>(value >> 16));
  Append16(out, static_cast<uint16_t>(value));
}

// Header of a packet of `size` bytes (a multiple of 4).
void AppendHeader(std::vector<uint8_t>& out,
                  uint8_t count,
                  uint8_t type,
                  size_t size) {
  // 0x80 sets version 2 with no padding; count must fit the low five bits.
  out.push_back(static_cast<uint8_t>(0x80 | count));
  out.push_back(type);
  // A 28-byte packet writes 6 here.
  Append16(out, static_cast<uint16_t>(size / 4 - 1));
}

void AppendSenderReport(std::vector<uint8_t>& out,
                        uint32_t ssrc,
                        uint64_t ntp_time,
                        uint32_t rtp_timestamp,
                        uint32_t packet_count,
                        uint32_t octet_count) {
  // An SR with no report blocks: header, SSRC and sender info, 28 bytes.
  AppendHeader(out, 0, kSenderReport, kHeaderSize + 4 + kSenderInfoSize);
  Append32(out, ssrc);
  // The NTP time goes out as its seconds word, then its fraction word.
  Append32(out, static_cast<uint32_t>(ntp_time >> 32));
  Append32(out, static_cast<uint32_t>(ntp_time));
  Append32(out, rtp_timestamp);
  Append32(out, packet_count);
  Append32(out, octet_count);
}

}  // namespace

bool IsRtcpPacket(std::span<const uint8_t> data) {
  // Same header test as ReadPacket without the length check, so a true result does not mean
  // ParseRtcpCompound accepts the data.
  return data.size() >= kHeaderSize && (data[0] >> 6) == 2 && data[1] >= 192 &&
         data[1] <= 223;
}

std::optional<RtcpFeedback> ParseRtcpCompound(std::span<const uint8_t> data) {
  std::span<const uint8_t> rest = data;
  RtcpPacket packet;
  // A malformed or empty first packet rejects the whole compound.
  if (ReadPacket(rest, packet) != NextPacket::kParsed)
    return std::nullopt;
  RtcpFeedback feedback;
  // The first packet's first word is taken as the sender SSRC whatever its type.
  if (packet.body.size() >= 4)
    feedback.sender_ssrc = Read32(packet.body.data());
  // Once the first packet is read, results are kept: a later malformed or failing packet only
  // stops the walk.
  if (!ParsePacket(packet, feedback))
    return feedback;
  while (ReadPacket(rest, packet) == NextPacket::kParsed &&
         ParsePacket(packet, feedback)) {
  }
  return feedback;
}

std::vector<uint8_t> BuildSenderReport(uint32_t ssrc,
                                       uint64_t ntp_time,
                                       uint32_t rtp_timestamp,
                                       uint32_t packet_count,
                                       uint32_t octet_count,
                                       const std::string& cname) {
  // Names longer than 255 bytes are cut to fit the 8-bit item length.
  const size_t cname_size = std::min(cname.size(), kCnameMaxSize);
  // Chunk: SSRC, CNAME item, at least one end byte, padded to 32 bits.
  const size_t chunk_size = (4 + 2 + cname_size + 1 + 3) / 4 * 4;
  std::vector<uint8_t> out;
  out.reserve(kHeaderSize + 4 + kSenderInfoSize + kHeaderSize + chunk_size);
  AppendSenderReport(out, ssrc, ntp_time, rtp_timestamp, packet_count,
                     octet_count);
  // Count 1: one SDES chunk, for the same SSRC as the report.
  AppendHeader(out, 1, kSourceDescription, kHeaderSize + chunk_size);
  const size_t chunk_start = out.size();
  Append32(out, ssrc);
  out.push_back(kSdesCname);
  out.push_back(static_cast<uint8_t>(cname_size));
  out.insert(out.end(), cname.begin(), cname.begin() + cname_size);
  // Filling with kSdesEnd writes the end marker and the alignment padding in one step.
  out.resize(chunk_start + chunk_size, kSdesEnd);
  return out;
}

std::vector<uint8_t> BuildBye(uint32_t ssrc,
                              uint64_t ntp_time,
                              uint32_t rtp_timestamp,
                              uint32_t packet_count,
                              uint32_t octet_count) {
  std::vector<uint8_t> out;
  // An SR followed by an 8-byte BYE for the one SSRC, 36 bytes in total.
  out.reserve(kHeaderSize + 4 + kSenderInfoSize + kHeaderSize + 4);
  AppendSenderReport(out, ssrc, ntp_time, rtp_timestamp, packet_count,
                     octet_count);
  AppendHeader(out, 1, kGoodbye, kHeaderSize + 4);
  Append32(out, ssrc);
  return out;
}

uint64_t NtpTimeFromUnixMicros(int64_t unix_micros) {
  constexpr int64_t kMicros = 1'000'000;
  int64_t seconds = unix_micros / kMicros;
  int64_t micros = unix_micros % kMicros;
  // Division truncates toward zero, so negative input is normalized: -1 us becomes second -1 plus
  // 999999 us.
  if (micros < 0) {
    micros += kMicros;
    --seconds;
  }
  // The fraction is micros scaled to units of 2^-32 s: 500000 us gives 0x80000000.
  const uint64_t fraction =
      (static_cast<uint64_t>(micros) << 32) / static_cast<uint64_t>(kMicros);
  // Seconds are moved to the 1900 era and kept modulo 2^32, so 1.5 s after 1970 gives seconds
  // 2208988801 with fraction 0x80000000.
  const uint64_t ntp_seconds =
      static_cast<uint64_t>(seconds + kNtpToUnixSeconds) & 0xFFFFFFFF;
  return (ntp_seconds << 32) | fraction;
}

}  // namespace webrtc::internal
