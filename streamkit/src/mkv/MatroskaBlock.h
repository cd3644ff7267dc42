#pragma once

// Block and SimpleBlock payloads (RFC 9559, sections 10.1 to 10.5):
//
//   Track number (VINT) | Timestamp (int16, relative to the cluster) | Flags (8 bits)
//   [ lacing: frame count - 1 (8 bits) | frame sizes ] | frame data ...
//
// Flags bits 1-2 select the lacing: 00 none, 01 Xiph, 10 fixed-size, 11 EBML.
// Xiph sizes are runs of 255 ended by a smaller octet; EBML sizes are a VINT for
// the first frame, then signed VINT differences; the last frame takes the rest.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mkv/EbmlReader.h"

namespace streamkit::mkv {

enum class Lacing : uint8_t { kNone = 0, kXiph = 1, kFixed = 2, kEbml = 3 };

struct FrameRange {
  size_t offset = 0;  // into the block payload
  size_t size = 0;
};

struct Block {
  uint64_t trackNumber = 0;
  int16_t relativeTimestamp = 0;
  bool keyframe = false;  // SimpleBlock flag bit 7
  Lacing lacing = Lacing::kNone;
  std::vector<FrameRange> frames;  // at least one; each lies inside the payload
};

Parsed<Block> parseBlock(ByteSpan payload);

}  // namespace streamkit::mkv
