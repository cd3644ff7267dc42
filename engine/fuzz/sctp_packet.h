#pragma once

// SCTP packets made by hand (RFC 9260): the common header, one chunk, and
// the CRC-32C checksum that the stack checks before anything else.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fuzz {

constexpr size_t kSctpCommonHeaderSize = 12;
constexpr uint16_t kSctpPort = 5000;

// Writes the CRC-32C of the packet (checksum field zeroed) into its header,
// little-endian as the stack stores it.
inline void SetSctpChecksum(std::vector<uint8_t>& packet) {
  if (packet.size() < kSctpCommonHeaderSize)
    return;
  std::fill(packet.begin() + 8, packet.begin() + 12, 0);
  uint32_t crc = 0xffffffff;
  for (const uint8_t byte : packet) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0x82f63b78 & (0u - (crc & 1)));
  }
  crc = ~crc;
  for (int i = 0; i < 4; ++i)
    packet[8 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

inline void AppendU16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

inline void AppendU32(std::vector<uint8_t>& out, uint32_t value) {
  AppendU16(out, static_cast<uint16_t>(value >> 16));
  AppendU16(out, static_cast<uint16_t>(value));
}

inline uint32_t ReadU32(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 |
         bytes[at + 2] << 8 | bytes[at + 3];
}

// A type-length-value (a chunk or a parameter), padded to four bytes.
inline void AppendTlv(std::vector<uint8_t>& out, uint16_t type_and_flags,
                      std::span<const uint8_t> value, bool chunk) {
  if (chunk) {
    out.push_back(static_cast<uint8_t>(type_and_flags >> 8));
    out.push_back(static_cast<uint8_t>(type_and_flags));
  } else {
    AppendU16(out, type_and_flags);
  }
  AppendU16(out, static_cast<uint16_t>(std::min<size_t>(4 + value.size(), 0xffff)));
  out.insert(out.end(), value.begin(), value.end());
  while (out.size() % 4 != 0)
    out.push_back(0);
}

// One chunk (type, flags, value) in a packet between the default ports.
inline std::vector<uint8_t> SctpPacket(uint32_t verification_tag, uint8_t type,
                                       uint8_t flags,
                                       std::span<const uint8_t> value) {
  std::vector<uint8_t> packet;
  AppendU16(packet, kSctpPort);
  AppendU16(packet, kSctpPort);
  AppendU32(packet, verification_tag);
  AppendU32(packet, 0);
  AppendTlv(packet, static_cast<uint16_t>(type << 8 | flags),
            value.first(std::min<size_t>(value.size(), 0xffff - 4)), /*chunk=*/true);
  SetSctpChecksum(packet);
  return packet;
}

}  // namespace fuzz
