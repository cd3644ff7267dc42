/*
 * A value type holding four one-byte colour code points, which the engine only stores, copies and
 * compares. The defaults are unspecified primaries, transfer and matrix with an invalid range.
 * operator== compares all four fields, so a default ColorSpace equals only another default one.
 */
#pragma once

#include <cstdint>

namespace webrtc {

// Colour description of a frame (H.273 code points). Unspecified by default; the engine
// carries it along and never converts.
class ColorSpace {
 public:
  enum class PrimaryID : uint8_t { kBT709 = 1, kUnspecified = 2, kBT470BG = 5, kSMPTE170M = 6 };
  enum class TransferID : uint8_t { kBT709 = 1, kUnspecified = 2, kSMPTE170M = 6, kIEC61966_2_1 = 13 };
  enum class MatrixID : uint8_t { kRGB = 0, kBT709 = 1, kUnspecified = 2, kBT470BG = 5, kSMPTE170M = 6 };
  enum class RangeID : uint8_t { kInvalid = 0, kLimited = 1, kFull = 2, kDerived = 3 };

  ColorSpace() = default;
  ColorSpace(PrimaryID primaries, TransferID transfer, MatrixID matrix, RangeID range)
      : primaries_(primaries), transfer_(transfer), matrix_(matrix), range_(range) {}

  PrimaryID primaries() const { return primaries_; }
  TransferID transfer() const { return transfer_; }
  MatrixID matrix() const { return matrix_; }
  RangeID range() const { return range_; }

  bool operator==(const ColorSpace&) const = default;

 private:
  PrimaryID primaries_ = PrimaryID::kUnspecified;
  TransferID transfer_ = TransferID::kUnspecified;
  MatrixID matrix_ = MatrixID::kUnspecified;
  // The range defaults to kInvalid rather than an unspecified value, because RangeID has no
  // unspecified member.
  RangeID range_ = RangeID::kInvalid;
};

}  // namespace webrtc
