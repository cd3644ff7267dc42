#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace streamkit::jpeg {

// Quantization tables in zig-zag order, as a DQT segment carries them.
using QuantTable = std::array<std::uint8_t, 64>;

// Luminance and chrominance tables for quality `q` 1..99 (RFC 2435 section 4.2 and appendix A):
// the ITU T.81 example tables scaled the way the IJG encoder scales them.
std::array<QuantTable, 2> defaultQuantTables(unsigned q);

struct FrameParameters {
  unsigned type = 0;   // RFC 2435 type 0/1 (4:2:2 / 4:2:0), +64 with restart markers
  unsigned width = 0;  // pixels
  unsigned height = 0;
  unsigned restartInterval = 0;
  std::span<const std::uint8_t> quantTables;  // 64 bytes per table, zig-zag; 1 or 2 tables
};

// The JFIF-style header (SOI, DQT, SOF0, DHT, [DRI], SOS) in front of the scan data of an
// RFC 2435 frame, with the standard Huffman tables of ITU T.81 annex K.3.
std::vector<std::uint8_t> buildJpegHeader(const FrameParameters& parameters);

}  // namespace streamkit::jpeg
