#pragma once

// EBML primitives (RFC 8794): variable-length integers, element headers and the
// value types, read from a byte span. Nothing here allocates beyond the string
// and binary values it returns, and every length is checked before it is used.
//
//   Element := ID (1-4 octets, marker kept) | Size (1-8 octets, marker removed) | Data
//   VINT    := leading zero bits (width - 1) | marker bit 1 | value bits
//
// A size whose value bits are all ones means "unknown size" (only allowed for
// master elements that are parsed by their children, such as Segment and Cluster).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace streamkit::mkv {

enum class ParseStatus {
  kOk,
  kNeedMore,   // the input ends before the item does; more bytes may complete it
  kMalformed,  // the bytes can never form a valid item
};

const char* toString(ParseStatus status);

// A parse outcome: the value when status is kOk, else why not.
template <typename T>
struct Parsed {
  ParseStatus status = ParseStatus::kMalformed;
  T value{};
  std::string reason;

  bool ok() const { return status == ParseStatus::kOk; }

  static Parsed success(T v) { return Parsed{ParseStatus::kOk, std::move(v), {}}; }
  static Parsed needMore() { return Parsed{ParseStatus::kNeedMore, T{}, "input ends early"}; }
  static Parsed malformed(std::string why) {
    return Parsed{ParseStatus::kMalformed, T{}, std::move(why)};
  }
  template <typename U>
  static Parsed failedAs(const Parsed<U>& other) {
    return Parsed{other.status, T{}, other.reason};
  }
};

using ByteSpan = std::span<const uint8_t>;

struct Vint {
  uint64_t value = 0;  // marker removed
  size_t width = 0;    // octets used
  bool allOnes = false;
};

// Reads a variable-length integer of at most maxWidth octets.
Parsed<Vint> readVint(ByteSpan data, size_t maxWidth = 8);

struct ElementHeader {
  uint32_t id = 0;    // with its marker bits, as the registries list it (0x1A45DFA3 ...)
  uint64_t size = 0;  // payload size; meaningless when unknownSize
  bool unknownSize = false;
  size_t headerSize = 0;  // octets of ID plus size

  uint64_t totalSize() const { return headerSize + size; }
};

// Reads the ID and size of the element that starts at data[0]. Element IDs are
// at most four octets; an all-zero first octet is malformed.
Parsed<ElementHeader> readElementHeader(ByteSpan data);

// Value readers over a complete element payload.
Parsed<uint64_t> readUnsigned(ByteSpan payload);  // 0..8 octets, big-endian; empty is 0
Parsed<int64_t> readSigned(ByteSpan payload);     // 0..8 octets, two's complement
Parsed<double> readFloat(ByteSpan payload);       // 0, 4 or 8 octets (IEEE 754)
std::string readString(ByteSpan payload);         // stops at the first NUL (padding)

// One child of a master element: its header and its payload, which lies wholly
// inside the parent.
struct Element {
  ElementHeader header;
  ByteSpan payload;
};

// Splits a master element's payload into its children. Children with unknown
// size, or that run past the parent, make it malformed; at most maxChildren are
// accepted so that hostile input cannot make us loop forever over empty elements.
Parsed<std::vector<Element>> readChildren(ByteSpan payload, size_t maxChildren = 65536);

}  // namespace streamkit::mkv
