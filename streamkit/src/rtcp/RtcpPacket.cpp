/*
 * Parses and builds RTCP wire packets for a receiver. parseCompound walks a compound header by
 * header, checking version and lengths. It collects sender reports, receiver reports and BYE
 * source lists, and keeps only the type byte of any other packet. The builders produce the
 * receiver's own compound: an RR with up to 31 report blocks, an SDES CNAME chunk and optionally a
 * BYE. A separate 12-byte PLI is appended after that compound. Fields are read and written at byte
 * offsets through the ByteReader helpers.
 */
#include "rtcp/RtcpPacket.h"

#include <algorithm>

#include "util/ByteReader.h"

namespace streamkit::rtcp {
namespace {

// Each packet starts with:
//  0                   1                   2                   3
// |V=2|P|   RC    |      PT       |             length            |
// length = number of 32-bit words - 1.
ReportBlock parseReportBlock(std::span<const std::uint8_t> data, std::size_t at) {
  ReportBlock block;
  // Block layout: SSRC at 0, fraction at 4, 24-bit cumulative loss at 5, then four 32-bit fields
  // at 8, 12, 16 and 20. parseBlocks has already checked that all 24 bytes exist.
  block.ssrc = readU32(data, at);
  block.fractionLost = data[at + 4];
  const std::uint32_t lost = readU24(data, at + 5);
  // Sign-extends the 24-bit loss: 0xFFFFFF becomes -1, 0x000005 stays 5.
  block.cumulativeLost = (lost & 0x800000) ? static_cast<std::int32_t>(lost | 0xff000000u)
                                           : static_cast<std::int32_t>(lost);
  block.highestExtSeq = readU32(data, at + 8);
  block.jitter = readU32(data, at + 12);
  block.lastSR = readU32(data, at + 16);
  block.delaySinceLastSR = readU32(data, at + 20);
  return block;
}

bool parseBlocks(std::span<const std::uint8_t> body, std::size_t at, unsigned count,
                 std::vector<ReportBlock>& out) {
  // One bounds check covers every block, so parseReportBlock reads without checks; a count of 0
  // adds nothing.
  if (at + 24 * std::size_t{count} > body.size()) return false;
  for (unsigned i = 0; i < count; ++i) out.push_back(parseReportBlock(body, at + 24 * i));
  return true;
}

void appendBlock(std::vector<std::uint8_t>& out, const ReportBlock& block) {
  appendU32(out, block.ssrc);
  appendU8(out, block.fractionLost);
  // Clamps to the 24-bit signed range before masking: -1 becomes 0xFFFFFF, and -9000000 is clamped
  // to -0x800000, which goes out as 0x800000.
  appendU24(out, static_cast<std::uint32_t>(std::clamp(block.cumulativeLost, -0x800000, 0x7fffff)) &
                     0xffffff);
  appendU32(out, block.highestExtSeq);
  appendU32(out, block.jitter);
  appendU32(out, block.lastSR);
  appendU32(out, block.delaySinceLastSR);
}

}  // namespace

std::variant<CompoundPacket, RtcpParseError> parseCompound(std::span<const std::uint8_t> data) {
  CompoundPacket result;
  std::size_t offset = 0;
  // Fewer than 4 bytes cannot hold one header; this includes an empty datagram.
  if (data.size() < 4)
    return RtcpParseError{"compound packet of " + std::to_string(data.size()) + " bytes"};
  while (offset < data.size()) {
    if (offset + 4 > data.size()) return RtcpParseError{"truncated RTCP header"};
    if ((data[offset] >> 6) != 2)
      return RtcpParseError{"RTCP version " + std::to_string(data[offset] >> 6)};
    // The count is the low five bits and the version the top two; the padding bit is not examined.
    const unsigned count = data[offset] & 0x1f;
    const std::uint8_t type = data[offset + 1];
    // The length field is words minus one: 1 gives 8 bytes, such as an RR without blocks, and 0
    // gives a bare 4-byte header. Each step advances at least 4 bytes, so the loop ends.
    const std::size_t length = 4 * (std::size_t{readU16(data, offset + 2)} + 1);
    if (offset + length > data.size()) {
      return RtcpParseError{"RTCP packet of " + std::to_string(length) + " bytes beyond the data"};
    }
    const auto body = data.subspan(offset, length);
    switch (static_cast<PacketType>(type)) {
      case PacketType::SR: {
        // Header, SSRC, 8-byte NTP time, RTP timestamp, and packet and octet counts make 28 bytes
        // before any block.
        if (body.size() < 28) return RtcpParseError{"sender report shorter than 28 bytes"};
        SenderReport report;
        report.ssrc = readU32(body, 4);
        report.ntpSeconds = readU32(body, 8);
        report.ntpFraction = readU32(body, 12);
        report.rtpTimestamp = readU32(body, 16);
        report.packetCount = readU32(body, 20);
        report.octetCount = readU32(body, 24);
        if (!parseBlocks(body, 28, count, report.reports))
          return RtcpParseError{"report blocks beyond the SR"};
        result.senderReports.push_back(std::move(report));
        break;
      }
      case PacketType::RR: {
        if (body.size() < 8) return RtcpParseError{"receiver report shorter than 8 bytes"};
        ReceiverReport report;
        report.ssrc = readU32(body, 4);
        if (!parseBlocks(body, 8, count, report.reports))
          return RtcpParseError{"report blocks beyond the RR"};
        result.receiverReports.push_back(std::move(report));
        break;
      }
      case PacketType::BYE: {
        // The SC source SSRCs follow the header; any reason text after them is not read.
        if (4 + 4 * std::size_t{count} > body.size())
          return RtcpParseError{"BYE sources beyond the packet"};
        Bye bye;
        for (unsigned i = 0; i < count; ++i) bye.ssrcs.push_back(readU32(body, 4 + 4 * i));
        result.byes.push_back(std::move(bye));
        break;
      }
      default:
        // Other types (SDES, APP, feedback) are skipped whole by their length field.
        result.otherTypes.push_back(type);
        break;
    }
    offset += length;
  }
  return result;
}

std::vector<std::uint8_t> buildReceiverReport(std::uint32_t ssrc,
                                              const std::vector<ReportBlock>& reports,
                                              const std::string& cname, bool withBye) {
  std::vector<std::uint8_t> out;
  // The count field has five bits, so at most 31 blocks fit; further entries are left out.
  const std::size_t blocks = std::min<std::size_t>(reports.size(), 31);
  appendU8(out, 0x80 | static_cast<unsigned>(blocks));
  appendU8(out, static_cast<unsigned>(PacketType::RR));
  // Header plus SSRC is 2 words and each block 6, minus one: no blocks gives 1, two blocks give
  // 13.
  appendU16(out, static_cast<unsigned>(1 + 6 * blocks));
  appendU32(out, ssrc);
  for (std::size_t i = 0; i < blocks; ++i) appendBlock(out, reports[i]);

  // SDES with one chunk: SSRC, CNAME item, end item, padded to a 32-bit boundary.
  const std::size_t nameLength = std::min<std::size_t>(cname.size(), 255);
  // The chunk counts the SSRC, the item type and length bytes, the name and one end-of-items byte.
  const std::size_t chunk = 4 + 2 + nameLength + 1;
  const std::size_t padded = (chunk + 3) & ~std::size_t{3};
  appendU8(out, 0x81);
  appendU8(out, static_cast<unsigned>(PacketType::SDES));
  // The SDES packet is 4 header bytes plus the padded chunk, so its length in words minus one is
  // padded / 4.
  appendU16(out, static_cast<unsigned>(padded / 4));
  appendU32(out, ssrc);
  appendU8(out, 1);  // CNAME
  appendU8(out, static_cast<unsigned>(nameLength));
  out.insert(out.end(), cname.begin(), cname.begin() + static_cast<std::ptrdiff_t>(nameLength));
  // Writes the end byte plus padding: a 10-byte name gives chunk 17, padded 20 and 4 zeros; an
  // empty name gives 2 zeros.
  out.insert(out.end(), padded - chunk + 1, 0);

  if (withBye) {
    // 0x81 is version 2 with a source count of 1; one SSRC makes length 1, that is 8 bytes.
    appendU8(out, 0x81);
    appendU8(out, static_cast<unsigned>(PacketType::BYE));
    appendU16(out, 1);
    appendU32(out, ssrc);
  }
  return out;
}

std::vector<std::uint8_t> buildPictureLossIndication(std::uint32_t senderSsrc,
                                                     std::uint32_t mediaSsrc) {
  //  0                   1                   2                   3
  // |V=2|P|  FMT=1  |    PT=206     |          length=2             |
  // |                  SSRC of packet sender                        |
  // |                  SSRC of media source                         |
  std::vector<std::uint8_t> out;
  // Here 0x81 is version 2 with FMT 1; length 2 makes 12 bytes.
  appendU8(out, 0x81);
  appendU8(out, 206);
  appendU16(out, 2);
  appendU32(out, senderSsrc);
  appendU32(out, mediaSsrc);
  return out;
}

}  // namespace streamkit::rtcp
