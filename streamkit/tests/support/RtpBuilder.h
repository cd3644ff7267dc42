/*
 * Builds raw RTP packets byte by byte from header fields with usable defaults, and parses such
 * bytes back into a packet view for depacketizer tests. rtpPacket writes the 12-byte fixed header
 * in network byte order, then CSRCs, an optional header extension, the payload and padding.
 */
#pragma once

#include <cstdint>
#include <initializer_list>
#include <variant>
#include <vector>

#include "rtp/RtpPacket.h"

namespace streamkit::test {

using Bytes = std::vector<std::uint8_t>;

// Defaults give a valid packet with no CSRCs, no extension and no padding; each count field adds
// the matching section and sets its header bit.
struct RtpFields {
  std::uint8_t payloadType = 96;
  std::uint16_t sequenceNumber = 1000;
  std::uint32_t timestamp = 90000;
  std::uint32_t ssrc = 0x11223344;
  bool marker = false;
  unsigned csrcCount = 0;
  unsigned extensionWords = 0;  // 0: no extension
  unsigned paddingBytes = 0;
};

inline Bytes rtpPacket(const RtpFields& f, const Bytes& payload) {
  Bytes out;
  // Version 2 sits in the top two bits, then the padding and extension flags, with the CSRC count
  // in the low four bits.
  out.push_back(static_cast<std::uint8_t>(0x80 | (f.paddingBytes ? 0x20 : 0) |
                                          (f.extensionWords ? 0x10 : 0) | f.csrcCount));
  out.push_back(static_cast<std::uint8_t>((f.marker ? 0x80 : 0) | f.payloadType));
  out.push_back(static_cast<std::uint8_t>(f.sequenceNumber >> 8));
  out.push_back(static_cast<std::uint8_t>(f.sequenceNumber));
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(f.timestamp >> shift));
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(f.ssrc >> shift));
  for (unsigned i = 0; i < f.csrcCount * 4; ++i) out.push_back(0xcc);
  if (f.extensionWords) {
    out.insert(out.end(), {0xbe, 0xde, 0, static_cast<std::uint8_t>(f.extensionWords)});
    for (unsigned i = 0; i < f.extensionWords * 4; ++i) out.push_back(0xee);
  }
  out.insert(out.end(), payload.begin(), payload.end());
  // paddingBytes includes the final count byte: 3 gives two zero bytes, then 3.
  for (unsigned i = 1; i < f.paddingBytes; ++i) out.push_back(0);
  if (f.paddingBytes) out.push_back(static_cast<std::uint8_t>(f.paddingBytes));
  return out;
}

// A parsed view for depacketizer tests; `storage` must outlive the result.
inline rtp::RtpPacket view(const Bytes& storage) {
  // std::get throws if parsing gave anything but a packet.
  return std::get<rtp::RtpPacket>(rtp::parseRtpPacket(storage));
}

}  // namespace streamkit::test
