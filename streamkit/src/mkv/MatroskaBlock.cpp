/*
 * Parses a Block or SimpleBlock payload into its track number, timestamp, flags and a list of
 * frame ranges within the payload. After the header, the lacing mode decides how frame sizes are
 * found. Without lacing the rest is one frame; Xiph and EBML lacing list every size but the last,
 * which takes whatever remains; fixed-size lacing splits the rest evenly. Ranges are built only
 * after the sizes are checked to fit the payload.
 */
#include "mkv/MatroskaBlock.h"

#include <string>

namespace streamkit::mkv {
namespace {

using Sizes = std::vector<uint64_t>;

// Reads the sizes of all frames but the last one; *pos advances past them.
Parsed<Sizes> readXiphSizes(ByteSpan data, size_t& pos, size_t count) {
  Sizes sizes;
  for (size_t i = 0; i + 1 < count; ++i) {
    uint64_t size = 0;
    // Seeding with 255 enters the loop; each 255 octet adds to the size and continues, so 255 255
    // 10 gives 520.
    uint8_t octet = 255;
    while (octet == 255) {
      if (pos >= data.size()) return Parsed<Sizes>::malformed("Xiph lace sizes cut short");
      octet = data[pos++];
      size += octet;
    }
    sizes.push_back(size);
  }
  return Parsed<Sizes>::success(std::move(sizes));
}

Parsed<Sizes> readEbmlSizes(ByteSpan data, size_t& pos, size_t count) {
  Sizes sizes;
  int64_t previous = 0;
  for (size_t i = 0; i + 1 < count; ++i) {
    const auto vint = readVint(data.subspan(pos), 8);
    if (!vint.ok()) return Parsed<Sizes>::malformed("EBML lace size: " + vint.reason);
    pos += vint.value.width;
    int64_t size = 0;
    // The first size is a plain unsigned vint; each later one is a difference from the previous
    // size.
    if (i == 0) {
      if (vint.value.value > static_cast<uint64_t>(INT64_MAX)) {
        return Parsed<Sizes>::malformed("EBML lace size too large");
      }
      size = static_cast<int64_t>(vint.value.value);
    } else {
      // Signed difference: the unsigned value minus half the range of its width.
      const int64_t bias = (int64_t{1} << (7 * vint.value.width - 1)) - 1;
      // Example: with width 1 the bias is 63, so 0x3F (value 63) means 0, 64 means +1 and 62 means
      // -1.
      const int64_t delta = static_cast<int64_t>(vint.value.value) - bias;
      // A negative delta cannot underflow, because previous is never negative.
      if ((delta > 0 && previous > INT64_MAX - delta)) {
        return Parsed<Sizes>::malformed("EBML lace size overflows");
      }
      size = previous + delta;
    }
    if (size < 0) return Parsed<Sizes>::malformed("negative EBML lace size");
    sizes.push_back(static_cast<uint64_t>(size));
    previous = size;
  }
  return Parsed<Sizes>::success(std::move(sizes));
}

}  // namespace

Parsed<Block> parseBlock(ByteSpan payload) {
  const auto track = readVint(payload, 8);
  if (!track.ok()) {
    return Parsed<Block>::malformed(
        "block track number: " +
        std::string(track.status == ParseStatus::kNeedMore ? "cut short" : track.reason.c_str()));
  }
  size_t pos = track.value.width;
  // Three octets must follow the track number: the 16-bit timestamp and the flags.
  if (payload.size() < pos + 3) return Parsed<Block>::malformed("block header cut short");

  Block block;
  block.trackNumber = track.value.value;
  // Two big-endian octets read as signed: FF FB gives -5.
  block.relativeTimestamp =
      static_cast<int16_t>(static_cast<uint16_t>((payload[pos] << 8) | payload[pos + 1]));
  const uint8_t flags = payload[pos + 2];
  pos += 3;
  block.keyframe = (flags & 0x80) != 0;
  block.lacing = static_cast<Lacing>((flags >> 1) & 0x03);

  if (block.lacing == Lacing::kNone) {
    // Without lacing, the single frame is empty when the payload ends right after the flags.
    block.frames.push_back(FrameRange{pos, payload.size() - pos});
    return Parsed<Block>::success(std::move(block));
  }

  if (pos >= payload.size()) return Parsed<Block>::malformed("lace count missing");
  // The octet stores the count minus one, so 0 means one frame and 255 means 256.
  const size_t count = size_t{payload[pos++]} + 1;

  Sizes sizes;
  if (block.lacing == Lacing::kXiph || block.lacing == Lacing::kEbml) {
    auto read = block.lacing == Lacing::kXiph ? readXiphSizes(payload, pos, count)
                                              : readEbmlSizes(payload, pos, count);
    if (!read.ok()) return Parsed<Block>::failedAs(read);
    sizes = std::move(read.value);
    uint64_t listed = 0;
    for (const uint64_t size : sizes) {
      if (size > payload.size()) return Parsed<Block>::malformed("lace size exceeds the block");
      listed += size;
    }
    const uint64_t available = payload.size() - pos;
    if (listed > available) {
      return Parsed<Block>::malformed("lace sizes (" + std::to_string(listed) +
                                      ") exceed the block data (" + std::to_string(available) +
                                      ")");
    }
    // The last frame gets the rest: with 100 octets left and sizes 30 and 50 listed, it gets 20.
    sizes.push_back(available - listed);
  } else {
    const size_t available = payload.size() - pos;
    // Example: 12 octets left for 3 frames gives three frames of 4 octets; 13 octets is malformed.
    if (available % count != 0) {
      return Parsed<Block>::malformed("fixed-size lacing: " + std::to_string(available) +
                                      " octets do not split into " + std::to_string(count) +
                                      " frames");
    }
    sizes.assign(count, available / count);
  }

  // pos now points at the first frame's data; each range starts where the previous one ended, and
  // together they cover exactly what was left.
  for (const uint64_t size : sizes) {
    block.frames.push_back(FrameRange{pos, static_cast<size_t>(size)});
    pos += static_cast<size_t>(size);
  }
  return Parsed<Block>::success(std::move(block));
}

}  // namespace streamkit::mkv
