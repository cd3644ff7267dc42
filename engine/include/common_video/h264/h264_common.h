#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// H.264 Annex B byte streams (ITU-T H.264 section 7.4.1 and Annex B).
namespace webrtc::H264 {

constexpr size_t kNaluLongStartSequenceSize = 4;
constexpr size_t kNaluShortStartSequenceSize = 3;
constexpr size_t kNaluTypeSize = 1;

enum NaluType : uint8_t {
  kSlice = 1,
  kIdr = 5,
  kSei = 6,
  kSps = 7,
  kPps = 8,
  kAud = 9,
  kEndOfSequence = 10,
  kEndOfStream = 11,
  kFiller = 12,
  kPrefix = 14,
  kStapA = 24,
  kFuA = 28
};

enum SliceType : uint8_t { kP = 0, kB = 1, kI = 2, kSp = 3, kSi = 4 };

struct NaluIndex {
  // Where the start code begins: the first 00 of a 4-byte code 00 00 00 01.
  size_t start_offset;
  // First byte after the start code (the NAL header).
  size_t payload_start_offset;
  // Bytes up to the next start code (a zero byte just before a 3-byte code belongs to that
  // code) or to the end of the buffer.
  size_t payload_size;
};

// Every NAL unit of an Annex B buffer; empty when there is no start code.
std::vector<NaluIndex> FindNaluIndices(const uint8_t* buffer, size_t buffer_size);

// The nal_unit_type of a NAL header byte (its low 5 bits).
NaluType ParseNaluType(uint8_t data);

// The RBSP of a NAL payload: the bytes with every emulation-prevention 03 of a 00 00 03
// sequence removed.
std::vector<uint8_t> ParseRbsp(const uint8_t* data, size_t length);

// The reverse: inserts emulation-prevention bytes where 00 00 is followed by 00..03.
void WriteRbsp(const uint8_t* bytes, size_t length, std::vector<uint8_t>* destination);

}  // namespace webrtc::H264
