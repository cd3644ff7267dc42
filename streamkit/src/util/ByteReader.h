/*
 * Big-endian helpers that read fixed-width integers from a byte span and append them to a byte
 * vector. The wider appends are built from appendU16, so appendU32(out, 0x01020304) pushes 01 02
 * 03 04. The reads do no bounds checking.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace streamkit {

// Big-endian reads; the caller checks the length first.
inline std::uint16_t readU16(std::span<const std::uint8_t> data, std::size_t at) {
  // Bytes are promoted to int before shifting; {0x12, 0x34} gives 0x1234.
  return static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
}
inline std::uint32_t readU24(std::span<const std::uint8_t> data, std::size_t at) {
  // Widening each byte to 32 bits before shifting keeps the top byte of readU32 out of the int
  // sign bit.
  return (std::uint32_t{data[at]} << 16) | (std::uint32_t{data[at + 1]} << 8) | data[at + 2];
}
inline std::uint32_t readU32(std::span<const std::uint8_t> data, std::size_t at) {
  return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) |
         (std::uint32_t{data[at + 2]} << 8) | data[at + 3];
}

// Big-endian appends.
inline void appendU8(std::vector<std::uint8_t>& out, unsigned value) {
  // Only the low 8 bits are kept: 0x1ff appends 0xff.
  out.push_back(static_cast<std::uint8_t>(value));
}
inline void appendU16(std::vector<std::uint8_t>& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}
// Any bits above the low 24 are dropped.
inline void appendU24(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  appendU16(out, value & 0xffff);
}
inline void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  appendU16(out, value >> 16);
  appendU16(out, value & 0xffff);
}
inline void appendBytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace streamkit
