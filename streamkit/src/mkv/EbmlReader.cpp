/*
 * Decodes EBML primitives from a span without copying it. readVint takes its width from the
 * leading zeros of the first octet. readElementHeader chains two vints: the ID, which keeps its
 * marker, and the size, which does not. The value readers decode a complete payload, and
 * readChildren walks a master payload header by header, turning each in-bounds child into a span
 * into its parent. kNeedMore means more input could still complete the item; kMalformed means no
 * further bytes could help.
 */
#include "mkv/EbmlReader.h"

#include <bit>
#include <cstring>

namespace streamkit::mkv {

const char* toString(ParseStatus status) {
  switch (status) {
    case ParseStatus::kOk:
      return "ok";
    case ParseStatus::kNeedMore:
      return "need more bytes";
    case ParseStatus::kMalformed:
      return "malformed";
  }
  return "?";
}

Parsed<Vint> readVint(ByteSpan data, size_t maxWidth) {
  if (data.empty()) return Parsed<Vint>::needMore();
  const uint8_t first = data[0];
  // A zero first octet has no marker bit among its eight bits, so its width would have to exceed
  // 8.
  if (first == 0) return Parsed<Vint>::malformed("variable-length integer wider than 8 octets");
  // The width is the number of leading zeros plus one: 0x81 gives 1, 0x40 gives 2, 0x1A gives 4.
  const size_t width = static_cast<size_t>(std::countl_zero(first)) + 1;
  if (width > maxWidth) {
    return Parsed<Vint>::malformed("variable-length integer of " + std::to_string(width) +
                                   " octets (at most " + std::to_string(maxWidth) + ")");
  }
  // The width is known before its bytes are, so a short span here is kNeedMore rather than
  // malformed.
  if (data.size() < width) return Parsed<Vint>::needMore();

  // The mask drops the leading zeros and the marker. Example: 0x40 0x02 has width 2, 0x40 & 0x3F
  // is 0, so the value is 0x0002.
  uint64_t value = first & (0xFFu >> width);
  for (size_t i = 1; i < width; ++i) value = (value << 8) | data[i];
  // Each octet carries 7 value bits, so width 1 gives 0x7F and width 8 gives 2^56 - 1 as the
  // all-ones value.
  const uint64_t allOnes = (uint64_t{1} << (7 * width)) - 1;
  return Parsed<Vint>::success(Vint{value, width, value == allOnes});
}

Parsed<ElementHeader> readElementHeader(ByteSpan data) {
  if (data.empty()) return Parsed<ElementHeader>::needMore();
  const auto id = readVint(data, 4);
  if (!id.ok()) return Parsed<ElementHeader>::failedAs(id);
  // IDs keep their marker bits; the all-ones value is reserved.
  if (id.value.allOnes) return Parsed<ElementHeader>::malformed("reserved element ID");
  // The ID octets are read again as raw bytes so the marker bits stay in the ID: 1A 45 DF A3 gives
  // 0x1A45DFA3.
  uint32_t rawId = 0;
  for (size_t i = 0; i < id.value.width; ++i) rawId = (rawId << 8) | data[i];

  // The size vint starts right after the ID; kNeedMore from it is passed on, because more bytes
  // may still follow.
  const auto size = readVint(data.subspan(id.value.width), 8);
  if (!size.ok()) return Parsed<ElementHeader>::failedAs(size);

  ElementHeader header;
  header.id = rawId;
  header.unknownSize = size.value.allOnes;
  // An unknown size is reported through the flag with size 0, so totalSize then counts only the
  // header.
  header.size = header.unknownSize ? 0 : size.value.value;
  header.headerSize = id.value.width + size.value.width;
  return Parsed<ElementHeader>::success(header);
}

Parsed<uint64_t> readUnsigned(ByteSpan payload) {
  if (payload.size() > 8) {
    return Parsed<uint64_t>::malformed("unsigned integer of " + std::to_string(payload.size()) +
                                       " octets (at most 8)");
  }
  uint64_t value = 0;
  for (const uint8_t byte : payload) value = (value << 8) | byte;
  return Parsed<uint64_t>::success(value);
}

Parsed<int64_t> readSigned(ByteSpan payload) {
  if (payload.size() > 8) {
    return Parsed<int64_t>::malformed("signed integer of " + std::to_string(payload.size()) +
                                      " octets (at most 8)");
  }
  if (payload.empty()) return Parsed<int64_t>::success(0);
  // A negative first octet seeds all ones so the shifts sign-extend: FF FE gives -2.
  uint64_t value = (payload[0] & 0x80) ? ~uint64_t{0} : 0;
  for (const uint8_t byte : payload) value = (value << 8) | byte;
  return Parsed<int64_t>::success(static_cast<int64_t>(value));
}

Parsed<double> readFloat(ByteSpan payload) {
  switch (payload.size()) {
    case 0:
      return Parsed<double>::success(0.0);
    case 4: {
      // Four octets always fit readUnsigned, so its value is used without a check; the float
      // widens to double exactly.
      const auto bits = static_cast<uint32_t>(readUnsigned(payload).value);
      return Parsed<double>::success(std::bit_cast<float>(bits));
    }
    case 8:
      return Parsed<double>::success(std::bit_cast<double>(readUnsigned(payload).value));
    default:
      return Parsed<double>::malformed("float of " + std::to_string(payload.size()) +
                                       " octets (must be 0, 4 or 8)");
  }
}

std::string readString(ByteSpan payload) {
  if (payload.empty()) return {};
  const void* nul = std::memchr(payload.data(), 0, payload.size());
  const size_t length =
      nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - payload.data()) : payload.size();
  return std::string(reinterpret_cast<const char*>(payload.data()), length);
}

Parsed<std::vector<Element>> readChildren(ByteSpan payload, size_t maxChildren) {
  std::vector<Element> children;
  size_t offset = 0;
  while (offset < payload.size()) {
    // The cap is checked before each child, so exactly maxChildren children are accepted and the
    // next one fails.
    if (children.size() >= maxChildren) {
      return Parsed<std::vector<Element>>::malformed("more than " + std::to_string(maxChildren) +
                                                     " child elements");
    }
    const auto header = readElementHeader(payload.subspan(offset));
    // Inside a complete parent, running out of bytes is malformed, not "need more".
    if (!header.ok()) {
      return Parsed<std::vector<Element>>::malformed(
          "child element at offset " + std::to_string(offset) + ": " +
          (header.status == ParseStatus::kNeedMore ? std::string("header cut short")
                                                   : header.reason));
    }
    if (header.value.unknownSize) {
      return Parsed<std::vector<Element>>::malformed("child element with unknown size");
    }
    // readElementHeader succeeded on these bytes, so headerSize fits in what is left and this
    // subtraction cannot underflow.
    const size_t remaining = payload.size() - offset - header.value.headerSize;
    if (header.value.size > remaining) {
      return Parsed<std::vector<Element>>::malformed(
          "child element of " + std::to_string(header.value.size) +
          " octets runs past its parent (" + std::to_string(remaining) + " left)");
    }
    const size_t start = offset + header.value.headerSize;
    const auto size = static_cast<size_t>(header.value.size);
    children.push_back(Element{header.value, payload.subspan(start, size)});
    // Every header is at least two octets long, so offset grows on each pass and the loop ends.
    offset = start + size;
  }
  return Parsed<std::vector<Element>>::success(std::move(children));
}

}  // namespace streamkit::mkv
