#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common_video/h264/h264_common.h"

// H.265 Annex B byte streams (ITU-T H.265 section 7.4.2 and Annex B).
namespace webrtc::H265 {

constexpr size_t kNaluLongStartSequenceSize = 4;
constexpr size_t kNaluShortStartSequenceSize = 3;
constexpr size_t kNaluHeaderSize = 2;

enum NaluType : uint8_t {
  kTrailN = 0,
  kTrailR = 1,
  kTsaN = 2,
  kTsaR = 3,
  kStsaN = 4,
  kStsaR = 5,
  kRadlN = 6,
  kRadlR = 7,
  kBlaWLp = 16,
  kBlaWRadl = 17,
  kBlaNLp = 18,
  kIdrWRadl = 19,
  kIdrNLp = 20,
  kCra = 21,
  kRsvIrapVcl23 = 23,
  kVps = 32,
  kSps = 33,
  kPps = 34,
  kAud = 35,
  kEos = 36,
  kEob = 37,
  kFd = 38,
  kPrefixSei = 39,
  kSuffixSei = 40,
  kAp = 48,
  kFu = 49,
  kPaci = 50
};

using NaluIndex = H264::NaluIndex;

// Same start-code rules as H.264.
std::vector<NaluIndex> FindNaluIndices(const uint8_t* buffer, size_t buffer_size);

// The nal_unit_type of the first NAL header byte: (byte >> 1) & 0x3F.
NaluType ParseNaluType(uint8_t data);

// True for IRAP pictures (BLA, IDR, CRA): decoding can start there.
inline bool IsIrap(NaluType type) { return type >= kBlaWLp && type <= kRsvIrapVcl23; }

std::vector<uint8_t> ParseRbsp(const uint8_t* data, size_t length);

}  // namespace webrtc::H265
