#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What one NAL unit of an H.264 or H.265 Annex B buffer asks of the decoder.
struct SortedNalUnit {
  enum class Kind { kFormat, kKeyFrame, kDeltaFrame };
  Kind kind = Kind::kDeltaFrame;
  // kFormat: the picture size of a sequence parameter set; 0 x 0 when it does not parse or is
  // beyond what a decoder is given.
  int width = 0;
  int height = 0;
  // Frames: the unit with its start code; a key frame behind the stored parameter sets.
  std::vector<uint8_t> content;
};

// Most bytes of parameter sets kept; a unit that would go beyond is ignored (real streams
// keep a few hundred bytes).
constexpr size_t kMaxParameterSetBytes = 65536;

// Sorts the NAL units of one buffer of `codec` ("H264" or "H265") in buffer order. Parameter
// sets go into `parameterSets` (an H.264 SPS or an H.265 VPS starts them again; the others are
// appended); each sequence parameter set also yields a format; slices yield frames; an H.264
// SEI yields nothing. A buffer without a start code yields nothing.
std::vector<SortedNalUnit> sortNalUnits(const std::string& codec, const uint8_t* buffer,
                                        size_t length, std::vector<uint8_t>& parameterSets);
